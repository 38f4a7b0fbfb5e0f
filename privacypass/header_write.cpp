// SPDX-License-Identifier: Apache-2.0
// Writing WWW-Authenticate and Authorization values: PrivateToken entries
// with their base64url values, padded, in quotes, which every parser reads.
#include <climits>
#include <cstring>
#include <string_view>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::base64url_len;

// Both writers below go over their input twice: a first pass checks it and adds up the exact
// output size, then tessera_buffer_prepare is called once with that size and a text_out fills the
// buffer. The sums use the same constants and length helpers as the writes, so a change to what is
// written needs the same change in the sum.
constexpr std::string_view scheme = "PrivateToken ";
constexpr std::string_view separator = ", ";
constexpr std::string_view max_age_name = "max-age=";
constexpr std::size_t max_age_digits = 20;
constexpr long decimal = 10;

// Appends to a buffer sized beforehand.
class text_out {
  public:
    // Holds only a cursor, with no end to compare against, so the caller's computed total is the
    // only bound on the writes.
    explicit text_out(unsigned char *at) : at_(at) {}
    void put(std::string_view s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }
    // name="base64url of the bytes"
    void param(std::string_view name, const unsigned char *data, std::size_t len) {
        put(name);
        put("=\"");
        privacypass_internal::base64url_encode(data, len, at_);
        at_ += base64url_len(len);
        put("\"");
    }

  private:
    unsigned char *at_;
};

// The 3 counts the equals sign and the two quotes that param() adds. Three bytes under the name
// "token" take 5 + 3 + 4 = 12 characters.
std::size_t param_len(std::string_view name, std::size_t len) {
    return name.size() + 3 + base64url_len(len);
}

// The decimal digits of |value| (0 or more) at the end of |digits|.
std::string_view decimal_of(long value, char (&digits)[max_age_digits]) {
    // Digits are filled from the back: 3600 puts 0, 0, 6, 3 at indexes 19 down to 16 and returns
    // the four characters from 16. The view points into the caller's array, which must outlive it.
    std::size_t at = max_age_digits;
    // The body runs before the test, so that 0 yields "0" and not an empty view.
    do {
        digits[--at] = static_cast<char>('0' + value % decimal);
        value /= decimal;
    } while (value > 0);
    return {digits + at, max_age_digits - at};
}

// The size of the max-age parameter of |max_age|, none when it is negative.
std::size_t max_age_len(long max_age, char (&digits)[max_age_digits]) {
    // Zero is a value to write, not an absent one; the writing loop must keep the same test. For
    // 3600 the sum is 2 + 8 + 4 = 14.
    if (max_age < 0)
        return 0;
    return separator.size() + max_age_name.size() + decimal_of(max_age, digits).size();
}

} // namespace

extern "C" {

int privacypass_www_authenticate_write(const privacypass_www_challenge *list, size_t count,
                                       unsigned char **buf, int *len) {
    if (buf == nullptr || list == nullptr || count == 0)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; i++) {
        const privacypass_www_challenge &c = list[i];
        if (c.challenge == nullptr || c.token_key == nullptr)
            return TESSERA_FAIL(TESSERA_ERR_NULL);
        // Parsed only to reject a malformed challenge; the result is dropped and the caller's
        // bytes are encoded as they came.
        privacypass_challenge parsed{};
        const int rc = privacypass_challenge_parse(&parsed, c.challenge, c.challenge_len);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
        if (c.token_key_len > PRIVACYPASS_HEADER_MAX_LEN)
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
        char digits[max_age_digits];
        total += (i > 0 ? separator.size() : 0) + scheme.size() +
                 param_len("challenge", c.challenge_len) + separator.size() +
                 param_len("token-key", c.token_key_len) + max_age_len(c.max_age, digits);
        // Tested after each entry, so the running sum starts every round at no more than half of
        // INT_MAX and the later casts to int keep its value.
        if (total > INT_MAX / 2)
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    // The whole list has been accepted by now, so a bad entry returns before *buf is touched.
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    text_out out(*buf);
    for (std::size_t i = 0; i < count; i++) {
        const privacypass_www_challenge &c = list[i];
        if (i > 0)
            out.put(separator);
        out.put(scheme);
        out.param("challenge", c.challenge, c.challenge_len);
        out.put(separator);
        out.param("token-key", c.token_key, c.token_key_len);
        char digits[max_age_digits];
        if (c.max_age >= 0) {
            out.put(separator);
            out.put(max_age_name);
            out.put(decimal_of(c.max_age, digits));
        }
    }
    // The count covers the text alone; no terminating NUL is written.
    return static_cast<int>(total);
}

int privacypass_authorization_write(const unsigned char *token, size_t token_len,
                                    const unsigned char *extensions, size_t extensions_len,
                                    unsigned char **buf, int *len) {
    if (token == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (token_len > PRIVACYPASS_HEADER_MAX_LEN || extensions_len > PRIVACYPASS_HEADER_MAX_LEN)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    if (extensions != nullptr) {
        std::size_t count = 0;
        // Called with no output array, just to check the encoding; the count is not used.
        const int rc = privacypass_extensions_parse(extensions, extensions_len, nullptr, 0, &count);
        if (rc <= 0)
            return TESSERA_FAIL(rc);
    }
    std::size_t total = scheme.size() + param_len("token", token_len);
    // Null extensions leave the parameter out altogether, and the same test guards the write
    // below.
    if (extensions != nullptr)
        total += separator.size() + param_len("extensions", extensions_len);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    text_out out(*buf);
    out.put(scheme);
    out.param("token", token, token_len);
    if (extensions != nullptr) {
        out.put(separator);
        out.param("extensions", extensions, extensions_len);
    }
    return static_cast<int>(total);
}

} // extern "C"

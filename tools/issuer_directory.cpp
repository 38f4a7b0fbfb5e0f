// SPDX-License-Identifier: Apache-2.0
#include "issuer_directory.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace chaum_token {
namespace {

using json = nlohmann::json;

// Turns the JSON answer of an issuer into a request URI and a list of token keys, and converts
// between bytes and base64url text. parse_directory checks the outer object and hands each array
// entry to read_key; both report bad input through malformed and stop at the first fault. Key text
// is kept undecoded with its padding stripped, the form base64url_unpadded also gives, and
// preferred_key searches the parsed list in document order.
constexpr const char *request_uri_name = "issuer-request-uri";
constexpr const char *keys_name = "token-keys";
constexpr const char *type_name = "token-type";
constexpr const char *key_name = "token-key";
constexpr const char *not_before_name = "not-before";
constexpr std::uint16_t max_type = 0xFFFF;

status malformed(const std::string &where, const std::string &why) {
    return report(status::data, where, "not an issuer directory", why);
}

std::string unpadded(std::string text) {
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

status read_key(const std::string &where, const json &entry, directory_key &out) {
    if (!entry.is_object())
        return malformed(where, "a token key that is not an object");
    const auto type = entry.find(type_name);
    const auto key = entry.find(key_name);
    // The range is tested on 64 bits before the cast below narrows to 16, so 65538 is refused
    // instead of turning into 2. Negative numbers and fractions fail is_number_unsigned.
    if (type == entry.end() || !type->is_number_unsigned() || type->get<std::uint64_t>() > max_type)
        return malformed(where, "a token key without a token type");
    if (key == entry.end() || !key->is_string())
        return malformed(where, "a token key without its key");
    out.token_type = static_cast<std::uint16_t>(type->get<std::uint64_t>());
    out.token_key = unpadded(key->get<std::string>());
    if (const auto nb = entry.find(not_before_name); nb != entry.end() && nb->is_number_integer())
        out.not_before = nb->get<std::int64_t>();
    return status::ok;
}

} // namespace

status parse_directory(const std::string &where, const bytes &text, issuer_directory &out) {
    // Without exceptions: a parse error gives a discarded value.
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return malformed(where, "not a JSON object");
    const auto uri = doc.find(request_uri_name);
    if (uri == doc.end() || !uri->is_string() || uri->get<std::string>().empty())
        return malformed(where, std::string("no ") + request_uri_name);
    const auto keys = doc.find(keys_name);
    if (keys == doc.end() || !keys->is_array())
        return malformed(where, std::string("no ") + keys_name);
    out.request_uri = uri->get<std::string>();
    // A reused |out| loses its old keys. When a later entry is refused, |out| keeps the URI and
    // the keys read so far, so its contents count only with status::ok.
    out.keys.clear();
    for (const json &entry : *keys) {
        directory_key key;
        if (const status rc = read_key(where, entry, key); rc != status::ok)
            return rc;
        out.keys.push_back(std::move(key));
    }
    return status::ok;
}

std::string base64url_unpadded(byte_view data) {
    // EVP_EncodeBlock writes 4 characters for each 3 bytes begun, then a NUL: 4 bytes need 4 * 2 +
    // 1 = 9.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (char &c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return unpadded(std::move(out));
}

std::optional<bytes> base64url_decode(std::string_view text) {
    std::string standard(unpadded(std::string(text)));
    for (char &c : standard) {
        if (c == '+' || c == '/')
            return std::nullopt;
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // Restores the padding EVP_DecodeBlock needs: 6 characters get 2, 7 get 1, 8 get none. A
    // remainder of 1 would call for 3, a length no encoding has.
    const std::size_t padding = (4 - standard.size() % 4) % 4;
    if (padding == 3)
        return std::nullopt;
    standard.append(padding, '=');
    bytes out(standard.size() / 4 * 3 + 1);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(standard.data()),
                        static_cast<int>(standard.size()));
    if (n < 0)
        return std::nullopt;
    // The decoder counts padding as zero bytes: 6 characters and 2 signs of padding give 6, and
    // taking off 2 leaves the 4 real bytes.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

const directory_key *preferred_key(const issuer_directory &directory, std::uint16_t type,
                                   std::int64_t now) {
    for (const directory_key &k : directory.keys)
        if (k.token_type == type && (!k.not_before || *k.not_before <= now))
            return &k;
    return nullptr;
}

} // namespace chaum_token

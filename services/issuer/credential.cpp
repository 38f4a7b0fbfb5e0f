// SPDX-License-Identifier: Apache-2.0
// The HMAC credential header: its reader, its mac and its check.
#include "credential.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

#include "common/base64url.hpp"
#include "common/request.hpp"

namespace chaum_issuer {

namespace {

namespace svc = chaum_service;

// Opens the text under the mac, so a mac made with the same secret over text of another form does
// not match. Both sides need it byte for byte, line feed included.
constexpr std::string_view mac_label = "chaum-attester-v1\n";
// Has no line feed, so a key that passes valid_client_key cannot add lines to the text that mac_of
// joins with line feeds.
constexpr std::string_view client_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789-._~+/=:";
// The largest 18-digit number, 999999999999999999, is below the int64 maximum of about 9.2e18, so
// a time that passes cannot overflow.
constexpr std::size_t max_time_digits = 18;

bool read_time(std::string_view text, std::int64_t &out) {
    // Digits are checked first because from_chars would accept a leading minus for a signed type.
    if (text.empty() || text.size() > max_time_digits ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool read_mac(std::string_view text, credential_mac &out) {
    const std::optional<std::vector<unsigned char>> bytes = svc::base64url_decode(text);
    // |out| has a fixed size, so the length must match before the copy.
    if (!bytes || bytes->size() != out.size())
        return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

} // namespace

std::optional<credential> parse_credential(std::string_view value) {
    credential out;
    // Each flag serves twice: a repeated member falls through to the final refusal, and a missing
    // one is caught after the loop.
    bool named = false, timed = false, macked = false;
    std::size_t at = 0;
    // With <=, a value that is empty or ends in ';' yields one more, empty item, which has no '='
    // and is refused.
    while (at <= value.size()) {
        std::size_t end = value.find(';', at);
        if (end == std::string_view::npos)
            end = value.size();
        const std::string_view item = svc::trim_whitespace(value.substr(at, end - at));
        at = end + 1;
        // Split at the first '='; any later one stays in the text for that member's reader to
        // judge.
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = item.substr(0, equals);
        const std::string_view text = item.substr(equals + 1);
        if (key == "name" && !named && valid_attester_name(text)) {
            out.name = std::string(text);
            named = true;
        } else if (key == "time" && !timed && read_time(text, out.time)) {
            timed = true;
        } else if (key == "mac" && !macked && read_mac(text, out.mac)) {
            macked = true;
        } else {
            return std::nullopt;
        }
    }
    if (!named || !timed || !macked)
        return std::nullopt;
    return out;
}

bool valid_client_key(std::string_view key) {
    return !key.empty() && key.size() <= max_client_key_bytes &&
           key.find_first_not_of(client_alphabet) == std::string_view::npos;
}

bool mac_of(chaum::byte_view secret, std::string_view name, std::int64_t time,
            std::string_view client, std::string_view body, credential_mac &out) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    // The body enters as a digest of fixed length, so its own bytes, line feeds among them, cannot
    // pass for other fields.
    if (EVP_Digest(body.data(), body.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1)
        return false;
    std::string text(mac_label);
    text += name;
    text += '\n';
    // Written from the number, not from the header's text: time=007 is read as 7 and enters the
    // mac as "7".
    text += std::to_string(time);
    text += '\n';
    text += client;
    text += '\n';
    text += svc::to_hex({digest, digest_len});
    unsigned int mac_len = 0;
    // HMAC writes its 32 bytes straight into |out| without being told its size; a longer digest
    // would need a larger credential_mac_bytes.
    const unsigned char *made = HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                                     reinterpret_cast<const unsigned char *>(text.data()),
                                     text.size(), out.data(), &mac_len);
    return made != nullptr && mac_len == out.size();
}

// Uses the same mac_of as check_credential, so a change to the signed text reaches both sides
// together.
std::string write_credential(chaum::byte_view secret, std::string_view name, std::int64_t time,
                             std::string_view client, std::string_view body) {
    credential_mac mac{};
    if (!mac_of(secret, name, time, client, body, mac))
        return {};
    std::string encoded = svc::base64url_encode(mac);
    // 32 bytes encode to 44 characters with padding, and to 43 once the '=' is removed.
    encoded.erase(encoded.find_last_not_of('=') + 1);
    return "name=" + std::string(name) + "; time=" + std::to_string(time) + "; mac=" + encoded;
}

credential_verdict check_credential(const credential &c, const attester_set &trusted,
                                    std::string_view client, std::string_view body,
                                    std::int64_t now, const attester *&who) {
    // Cleared first, so |who| is null on every verdict but valid.
    who = nullptr;
    const attester *named = trusted.named(c.name);
    // The proof is tested too, since an attester that proves itself by certificate need not have
    // an hmac_secret.
    if (named == nullptr || named->proof != attester_proof::hmac)
        return credential_verdict::unknown_attester;
    // Both ends are included: at |now| 1000, times 970 to 1030 pass, while 969 and 1031 are
    // expired.
    if (c.time < now - credential_lifetime_seconds || c.time > now + credential_lifetime_seconds)
        return credential_verdict::expired;
    credential_mac expected{};
    // When mac_of fails, |expected| holds no usable mac, so the || ends in a mismatch without
    // comparing.
    if (!mac_of(named->hmac_secret, c.name, c.time, client, body, expected) ||
        CRYPTO_memcmp(expected.data(), c.mac.data(), expected.size()) != 0)
        return credential_verdict::mismatch;
    who = named;
    return credential_verdict::valid;
}

} // namespace chaum_issuer

// SPDX-License-Identifier: Apache-2.0
// TokenChallenge: the token type, the issuer's name, a redemption context of
// 0 or 32 bytes and the origin info, each after its length (2, 1 and 2
// bytes); and its digest, SHA-256, which a token carries.
#include <climits>

#include <openssl/evp.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::reader;

// Encodes a challenge to bytes, decodes it again and hashes the encoded form. Write and parse hold
// the same field rules: the issuer name is not empty and the context length passes context_len_ok.
// Parse copies no field bytes itself, it takes the pointers the reader sets, so the input must
// outlive the parsed struct. The digest is taken over the bytes as given, without parsing them.
constexpr std::size_t max_field = 0xFFFF;
constexpr std::size_t fixed_bytes = 2 + 2 + 1 + 2;

bool context_len_ok(std::size_t len) {
    return len == 0 || len == PRIVACYPASS_REDEMPTION_CONTEXT_LEN;
}

// A null pointer is accepted with length 0, so an absent context or origin info needs no dummy
// buffer.
bool field_given(const unsigned char *data, std::size_t len) {
    return data != nullptr || len == 0;
}

} // namespace

extern "C" {

int privacypass_challenge_write(const privacypass_challenge *c, unsigned char **buf, int *len) {
    if (c == nullptr || buf == nullptr || !field_given(c->issuer_name, c->issuer_name_len) ||
        !field_given(c->redemption_context, c->redemption_context_len) ||
        !field_given(c->origin_info, c->origin_info_len))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // These bounds come before the sum and the casts: the largest total is 7 + 65535 + 32 + 65535
    // = 131109, which fits an int, and each length fits its prefix.
    if (c->issuer_name_len == 0 || c->issuer_name_len > max_field ||
        !context_len_ok(c->redemption_context_len) || c->origin_info_len > max_field)
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    const std::size_t total =
        fixed_bytes + c->issuer_name_len + c->redemption_context_len + c->origin_info_len;
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(total));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_internal::writer out(*buf);
    out.u16(c->token_type);
    out.u16(static_cast<unsigned>(c->issuer_name_len));
    out.put(c->issuer_name, c->issuer_name_len);
    out.u8(static_cast<unsigned>(c->redemption_context_len));
    out.put(c->redemption_context, c->redemption_context_len);
    out.u16(static_cast<unsigned>(c->origin_info_len));
    out.put(c->origin_info, c->origin_info_len);
    return static_cast<int>(total);
}

int privacypass_challenge_parse(privacypass_challenge *out, const unsigned char *in,
                                size_t in_len) {
    if (out == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    reader r(in, in_len);
    privacypass_challenge c{};
    unsigned type = 0, name_len = 0, context_len = 0, info_len = 0;
    // The order matters, since each length must be read before the take that uses it, and || stops
    // at the first read that fails.
    if (!r.u16(&type) || !r.u16(&name_len) || !r.take(name_len, &c.issuer_name) ||
        !r.u8(&context_len) || !r.take(context_len, &c.redemption_context) || !r.u16(&info_len) ||
        !r.take(info_len, &c.origin_info))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (r.left() > 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    // Checked after the structure, so seven bytes 00 02 00 00 00 00 00 are complete but fail here
    // for their empty name.
    if (name_len == 0 || !context_len_ok(context_len))
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    c.token_type = static_cast<uint16_t>(type);
    c.issuer_name_len = name_len;
    c.redemption_context_len = context_len;
    c.origin_info_len = info_len;
    *out = c;
    return static_cast<int>(in_len);
}

int privacypass_challenge_digest(const unsigned char *in, size_t in_len, unsigned char *out) {
    if (in == nullptr || out == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    unsigned int out_len = 0;
    // One code reports any failure of the hash; out must have room for PRIVACYPASS_DIGEST_LEN
    // bytes.
    if (EVP_Digest(in, in_len, out, &out_len, EVP_sha256(), nullptr) != 1 ||
        out_len != PRIVACYPASS_DIGEST_LEN)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

} // extern "C"

// SPDX-License-Identifier: Apache-2.0
// Token: the token type, the nonce, the challenge digest and the token key
// id (together the token input the authenticator signs or the VOPRF
// evaluates), then the authenticator of the type's Nk bytes; and the store's
// id of a token.
#include <cstring>

#include <openssl/evp.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace privacypass_internal {

// Writes and parses tokens and derives their ids, all over one layout: a token input of fixed
// length, then an authenticator whose length depends on the type. Writing and parsing therefore
// look up the type's sizes before they touch the authenticator. token_input_of lays down the first
// part and returns its length; out must have room for PRIVACYPASS_TOKEN_INPUT_LEN bytes. The id is
// a hash of that first part, taken after a full parse has accepted the token.
int token_input_of(const privacypass_token &token, unsigned char *out) {
    writer w(out);
    w.u16(token.token_type);
    w.put(token.nonce, PRIVACYPASS_NONCE_LEN);
    w.put(token.challenge_digest, PRIVACYPASS_DIGEST_LEN);
    w.put(token.token_key_id, PRIVACYPASS_NID);
    return PRIVACYPASS_TOKEN_INPUT_LEN;
}

} // namespace privacypass_internal

extern "C" {

int privacypass_token_write(const privacypass_token *token, unsigned char **buf, int *len) {
    if (token == nullptr || buf == nullptr || token->nonce == nullptr ||
        token->challenge_digest == nullptr || token->token_key_id == nullptr ||
        token->authenticator == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(token->token_type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    // The copy below reads nk bytes from authenticator, so the stated length has to agree first.
    if (token->authenticator_len != sizes->nk)
        return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(sizes->token_len));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // *buf is read after the prepare call because that call may have replaced a null pointer. It
    // is not advanced here, so the authenticator's offset counts from the start of the token.
    privacypass_internal::token_input_of(*token, *buf);
    std::memcpy(*buf + PRIVACYPASS_TOKEN_INPUT_LEN, token->authenticator, sizes->nk);
    return static_cast<int>(sizes->token_len);
}

int privacypass_token_parse(privacypass_token *out, const unsigned char *in, size_t in_len) {
    if (out == nullptr || in == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    privacypass_internal::reader r(in, in_len);
    privacypass_token token{};
    unsigned type = 0;
    if (!r.u16(&type))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    // The type decides how long the authenticator is, so an unknown type has to stop the parse
    // here.
    const privacypass_type_sizes *sizes = privacypass_internal::sizes_of(type);
    if (sizes == nullptr)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    // No field is copied: token keeps the pointers the reader hands out over in, so the input must
    // stay alive as long as the result is used.
    if (!r.take(PRIVACYPASS_NONCE_LEN, &token.nonce) ||
        !r.take(PRIVACYPASS_DIGEST_LEN, &token.challenge_digest) ||
        !r.take(PRIVACYPASS_NID, &token.token_key_id) || !r.take(sizes->nk, &token.authenticator))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (r.left() > 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    // The value came from a 16-bit read, so narrowing loses nothing. *out is assigned after the
    // last check and stays unchanged on failure.
    token.token_type = static_cast<uint16_t>(type);
    token.authenticator_len = sizes->nk;
    *out = token;
    return static_cast<int>(in_len);
}

int privacypass_token_id(const unsigned char *token, size_t token_len, unsigned char *out) {
    if (out == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The parse also rejects a null token and a wrong length, so the hash below has its full input
    // to read.
    privacypass_token parsed{};
    const int rc = privacypass_token_parse(&parsed, token, token_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned int out_len = 0;
    // The authenticator is left out: two tokens that differ in it alone get the same id. out must
    // hold PRIVACYPASS_TOKEN_ID_LEN bytes.
    if (EVP_Digest(token, PRIVACYPASS_TOKEN_INPUT_LEN, out, &out_len, EVP_sha256(), nullptr) != 1 ||
        out_len != PRIVACYPASS_TOKEN_ID_LEN)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    return TESSERA_OK;
}

} // extern "C"

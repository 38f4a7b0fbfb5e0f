// SPDX-License-Identifier: Apache-2.0
// The origin: makes challenges, sends them with its issuer's token key, and
// verifies tokens against the challenge it sent: under the RSA types the
// signature with the public key, under the VOPRF types the authenticator
// against its own evaluation of the token input with the private key.
#include <new>

#include <openssl/crypto.h>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// The origin's contexts on |key|.
int fill_origin(privacypass_origin *made, const privacypass_key *key) {
    // The key's family decides which members get filled: ctx alone for an RSA key, oprf and
    // oprf_key for a VOPRF key. The other family's pointers are left untouched, so they must start
    // out null: privacypass_origin_verify picks its check by testing oprf, and
    // privacypass_origin_free releases all three.
    if (key->oprf == nullptr)
        return blindrsa_new(&made->ctx, key->pkey.get(),
                            privacypass_internal::variant_of(made->token_type, key->info.mode));
    int rc =
        privacypass_internal::new_oprf_ctx(static_cast<unsigned>(key->token_type), &made->oprf);
    // The context has to exist first, since the key is copied with it. If the copy fails, the
    // context stays in made and the caller's privacypass_origin_free releases it.
    if (rc > 0)
        rc = privacypass_internal::copy_oprf_key(made->oprf, key->oprf, true, &made->oprf_key);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return TESSERA_OK;
}

// 1 when the authenticator of |token| is the evaluation of its token input,
// 0 when not.
int check_evaluation(privacypass_origin *origin, const unsigned char *token,
                     const privacypass_token &parsed) {
    unsigned char expected[VOPRF_MAX_OUTPUT_LEN];
    // voprf_evaluate takes the address of a pointer, which an array cannot give, so slot stands in
    // for expected; len tells it the room there.
    unsigned char *slot = expected;
    int len = sizeof expected;
    // Only the first 98 bytes are evaluated: 2 of type, then nonce, challenge digest and key id of
    // 32 each. The authenticator after them is what the result is compared with.
    const int rc = voprf_evaluate(origin->oprf, origin->oprf_key, token,
                                  PRIVACYPASS_TOKEN_INPUT_LEN, nullptr, 0, &slot, &len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // The lengths are compared first, so the byte comparison never runs past the shorter value.
    // Under 0x0001 both are 48.
    const bool same = static_cast<std::size_t>(rc) == parsed.authenticator_len &&
                      CRYPTO_memcmp(expected, parsed.authenticator, parsed.authenticator_len) == 0;
    // Even when the token was wrong, expected holds the right authenticator for its input, so it
    // must not linger on the stack.
    OPENSSL_cleanse(expected, sizeof expected);
    // A mismatch is a verdict, not an error, so 0 is returned without TESSERA_FAIL.
    return same ? 1 : 0;
}

} // namespace

extern "C" {

int privacypass_origin_new(privacypass_origin **origin, const privacypass_key *key,
                           int token_type) {
    if (origin == nullptr || key == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    int rc = privacypass_internal::check_key_type(key, token_type);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    // Tokens of the VOPRF types are outputs of the issuer's function: only
    // its key evaluates them.
    if (key->oprf != nullptr && !key->has_private)
        return TESSERA_FAIL(PRIVACYPASS_ERR_PRIVATE_KEY);
    // A failed allocation becomes a result code here, so no exception has to cross the C
    // interface.
    void *memory = OPENSSL_malloc(sizeof(privacypass_origin));
    if (memory == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    auto *made = new (memory) privacypass_origin;
    made->token_type = token_type;
    made->info = key->info;
    rc = fill_origin(made, key);
    // The caller's *origin is assigned only after this check, so a failure leaves it as it was.
    if (rc <= 0) {
        privacypass_origin_free(made);
        return TESSERA_FAIL(rc);
    }
    *origin = made;
    return TESSERA_OK;
}

void privacypass_origin_free(privacypass_origin *origin) {
    if (origin == nullptr)
        return;
    blindrsa_free(origin->ctx);
    // The key goes before the context it was made with.
    voprf_key_free(origin->oprf_key);
    voprf_free(origin->oprf);
    // The object was built by placement new in OPENSSL_malloc memory, so its destructor is called
    // by hand and the memory returned with OPENSSL_free; delete would not match.
    origin->~privacypass_origin();
    OPENSSL_free(origin);
}

int privacypass_origin_challenge(const privacypass_origin *origin, const unsigned char *issuer_name,
                                 size_t issuer_name_len, const unsigned char *redemption_context,
                                 size_t redemption_context_len, const unsigned char *origin_info,
                                 size_t origin_info_len, unsigned char **buf, int *len) {
    if (origin == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_challenge challenge{static_cast<uint16_t>(origin->token_type),
                                          issuer_name,
                                          issuer_name_len,
                                          redemption_context,
                                          redemption_context_len,
                                          origin_info,
                                          origin_info_len};
    const int rc = privacypass_challenge_write(&challenge, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

int privacypass_origin_www_authenticate(const privacypass_origin *origin,
                                        const unsigned char *challenge, size_t challenge_len,
                                        long max_age, unsigned char **buf, int *len) {
    if (origin == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    const privacypass_www_challenge entry{challenge, challenge_len, origin->info.der,
                                          origin->info.der_len, max_age};
    const int rc = privacypass_www_authenticate_write(&entry, 1, buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

int privacypass_origin_verify(privacypass_origin *origin, const unsigned char *token,
                              size_t token_len, const unsigned char *challenge,
                              size_t challenge_len, const unsigned char *extensions,
                              size_t extensions_len) {
    if (origin == nullptr || token == nullptr || challenge == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    // The parsed fields point into token, so its bytes must stay unchanged until the last check is
    // done.
    privacypass_token parsed{};
    int rc = privacypass_token_parse(&parsed, token, token_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (parsed.token_type != origin->token_type)
        return TESSERA_FAIL(PRIVACYPASS_ERR_TOKEN_TYPE);
    rc = privacypass_internal::check_extensions(origin->token_type, extensions, extensions_len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char digest[PRIVACYPASS_DIGEST_LEN];
    // The digest covers the encoded bytes, so the caller must pass the challenge exactly as it was
    // sent; any changed byte ends in PRIVACYPASS_ERR_CHALLENGE.
    rc = privacypass_challenge_digest(challenge, challenge_len, digest);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (CRYPTO_memcmp(digest, parsed.challenge_digest, sizeof digest) != 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_CHALLENGE);
    if (CRYPTO_memcmp(origin->info.id, parsed.token_key_id, PRIVACYPASS_NID) != 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_KEY_ID);
    if (origin->oprf != nullptr)
        return check_evaluation(origin, token, parsed);
    rc = blindrsa_verify(origin->ctx, token, PRIVACYPASS_TOKEN_INPUT_LEN, extensions,
                         extensions_len, parsed.authenticator, parsed.authenticator_len);
    // Unlike the checks above, 0 is let through here: it means the signature does not verify, and
    // only negative results are failures.
    if (rc < 0)
        return TESSERA_FAIL(rc);
    return rc;
}

const unsigned char *privacypass_origin_key_id(const privacypass_origin *origin) {
    return origin != nullptr ? origin->info.id : nullptr;
}

} // extern "C"

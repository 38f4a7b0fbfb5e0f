// SPDX-License-Identifier: Apache-2.0
/* An installed chaum seen from C11 through pkg-config: one credential from
 * request to verification, with a separate object per party; and one VOPRF
 * evaluation on P-384 and on ristretto255, whose groups bring the library's
 * other dependencies to a static link. */
#include <chaum/chaum.h>
#include <chaum/voprf.h>

#include <stdio.h>
#include <stdlib.h>

#include <openssl/crypto.h>

// Creates one key and three contexts on it, then passes each message on as a pointer and a length
// to the next call. rc links the steps: a call runs only while rc is positive, so the first result
// that is zero or negative reaches the printed line and the exit status. Cleanup follows on either
// path.
#define KEY_BITS 1024

/* A client's input through blind, blind evaluate and finalize, compared with
 * the server's direct evaluation. */
static int voprf_round_trip(int suite) {
    static const unsigned char input[] = "password";
    const unsigned char *inputs[1] = {input};
    size_t lens[1] = {sizeof input - 1};
    voprf_ctx *ctx = NULL;
    voprf_key *key = NULL;
    voprf_state *state = NULL;
    unsigned char *request = NULL, *response = NULL, *output = NULL, *direct = NULL;
    int request_len = 0, response_len = 0, output_len = 0, direct_len = 0;
    int rc = voprf_new(&ctx, suite, VOPRF_MODE_VOPRF);
    if (rc > 0)
        rc = voprf_key_generate(ctx, &key);
    if (rc > 0)
        rc = voprf_blind(ctx, key, inputs, lens, 1, NULL, 0, &state, &request, &request_len);
    if (rc > 0)
        rc = voprf_blind_evaluate(ctx, key, request, (size_t)request_len, NULL, 0, &response,
                                  &response_len);
    if (rc > 0)
        rc = voprf_finalize(ctx, state, response, (size_t)response_len, &output, &output_len);
    if (rc > 0)
        rc = voprf_evaluate(ctx, key, input, lens[0], NULL, 0, &direct, &direct_len);
    if (rc > 0 && (output_len != direct_len || CRYPTO_memcmp(output, direct, (size_t)direct_len)))
        rc = 0;
    voprf_state_free(state);
    voprf_key_free(key);
    voprf_free(ctx);
    OPENSSL_free(request);
    OPENSSL_free(response);
    OPENSSL_clear_free(output, (size_t)(output_len > 0 ? output_len : 0));
    OPENSSL_clear_free(direct, (size_t)(direct_len > 0 ? direct_len : 0));
    return rc;
}

int main(void) {
    RSA *key = NULL;
    chaum_ctx *issuer = NULL, *user = NULL, *verifier = NULL;
    unsigned char *request = NULL, *signature = NULL, *credential = NULL;
    int request_len = 0, signature_len = 0, credential_len = 0;

    int rc = chaum_generate_key(&key, KEY_BITS);
    if (rc > 0)
        rc = chaum_new(&issuer, key);
    if (rc > 0)
        rc = chaum_new(&user, key);
    if (rc > 0)
        rc = chaum_new(&verifier, key);
    if (rc > 0)
        rc = chaum_request(user, NULL, 0, &request, &request_len);
    if (rc > 0)
        rc = chaum_sign(issuer, request, (uint32_t)request_len, &signature, &signature_len);
    if (rc > 0)
        rc = chaum_unblind(user, signature, (uint32_t)signature_len);
    if (rc > 0)
        rc = chaum_show(user, &credential, &credential_len);
    if (rc > 0)
        rc = chaum_verify(verifier, credential, (uint32_t)credential_len);
    if (rc > 0)
        rc = voprf_round_trip(VOPRF_SUITE_P384_SHA384);
    if (rc > 0)
        rc = voprf_round_trip(VOPRF_SUITE_RISTRETTO255_SHA512);

    printf("c_pkgconfig: %s\n", rc > 0 ? "ok" : rc == 0 ? "fail" : tessera_error_strings[-rc]);
    if (user != NULL)
        OPENSSL_free(user->serial);
    if (verifier != NULL)
        OPENSSL_free(verifier->serial);
    chaum_free(verifier);
    chaum_free(user);
    chaum_free(issuer);
    chaum_key_free(key);
    OPENSSL_free(request);
    OPENSSL_free(signature);
    OPENSSL_free(credential);
    return rc > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

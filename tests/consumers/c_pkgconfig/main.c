// SPDX-License-Identifier: Apache-2.0
/* An installed chaum seen from C11 through pkg-config: one credential from
 * request to verification, with a separate object per party. */
#include <chaum/chaum.h>

#include <stdio.h>
#include <stdlib.h>

#include <openssl/crypto.h>

// Creates one key and three contexts on it, then passes each message on as a pointer and a length
// to the next call. rc links the steps: a call runs only while rc is positive, so the first result
// that is zero or negative reaches the printed line and the exit status. Cleanup follows on either
// path.
#define KEY_BITS 1024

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

    // A negative rc is an error code whose negation indexes tessera_error_strings, so -2 prints
    // entry 2; zero is a plain failure.
    printf("c_pkgconfig: %s\n", rc > 0 ? "ok" : rc == 0 ? "fail" : tessera_error_strings[-rc]);
    // Reached through the context, so this must come before chaum_free.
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

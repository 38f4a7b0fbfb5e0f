// SPDX-License-Identifier: Apache-2.0
/* One RFC 9474 token's life through the C API: an issuer, a client and a
 * verifier, each with a context of its own on the key it holds, exchanging
 * nothing but bytes; the client keeps its blinding as a saved state between
 * blinding and finalizing, and the verifier computes the id under which the
 * spent-token store would keep the token.
 *
 *   example_token_c [bits]      key size, default 2048
 *
 * Every buffer the library allocates is the caller's: released here with
 * OPENSSL_free, or OPENSSL_clear_free for the saved state. */
#include <chaum/blindrsa.h>
#include <chaum/records.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#define DEFAULT_BITS 2048
#define VARIANT BLINDRSA_RSABSSA_SHA384_PSS_RANDOMIZED

static int fail(const char *step, int rc) {
    fprintf(stderr, "%s failed: %s (code %d)\n", step, blindrsa_error_message(rc), rc);
    return EXIT_FAILURE;
}

/* A context for |variant| on the key in |pem|, which only the context keeps. */
static int context_on(blindrsa_ctx **ctx, const unsigned char *pem, int pem_len) {
    EVP_PKEY *key = NULL;
    int rc = blindrsa_key_read_pem(&key, pem, (size_t)pem_len);
    if (rc <= 0)
        return rc;
    rc = blindrsa_new(ctx, key, VARIANT);
    EVP_PKEY_free(key);
    return rc;
}

int main(int argc, char **argv) {
    const int bits = argc > 1 ? atoi(argv[1]) : DEFAULT_BITS;
    const unsigned char message[] = "a token for one visit";
    EVP_PKEY *issuer_key = NULL;
    blindrsa_ctx *issuer = NULL, *client = NULL, *verifier = NULL;
    blindrsa_state *blinding = NULL;
    unsigned char *public_pem = NULL, *prepared = NULL, *blinded = NULL, *blind_sig = NULL;
    unsigned char *saved = NULL, *sig = NULL, *id = NULL;
    int public_len = 0, prepared_len = 0, blinded_len = 0, blind_sig_len = 0, saved_len = 0;
    int sig_len = 0, id_len = 0, status = EXIT_FAILURE, rc;

    /* The issuer: an ordinary key, and its public part for everyone else. */
    if ((rc = blindrsa_generate_rsa_key(&issuer_key, bits)) <= 0 ||
        (rc = blindrsa_new(&issuer, issuer_key, VARIANT)) <= 0 ||
        (rc = blindrsa_key_write_pem(issuer_key, BLINDRSA_PEM_SPKI_PUBLIC, &public_pem,
                                     &public_len)) <= 0) {
        status = fail("issuer", rc);
        goto done;
    }
    /* The client prepares, blinds and saves its blinding. */
    if ((rc = context_on(&client, public_pem, public_len)) <= 0 ||
        (rc = blindrsa_prepare(client, message, sizeof message - 1, &prepared, &prepared_len)) <=
            0 ||
        (rc = blindrsa_blind(client, prepared, (size_t)rc, NULL, 0, &blinding, &blinded,
                             &blinded_len)) <= 0 ||
        (rc = blindrsa_state_save(blinding, &saved, &saved_len)) <= 0) {
        status = fail("client", rc);
        goto done;
    }
    blindrsa_state_free(blinding);
    blinding = NULL;
    /* The issuer signs the blinded message, which tells it nothing. */
    if ((rc = blindrsa_blind_sign(issuer, blinded, (size_t)blinded_len, NULL, 0, &blind_sig,
                                  &blind_sig_len)) <= 0) {
        status = fail("issuer signs", rc);
        goto done;
    }
    /* The client loads its blinding again and finalizes the signature. */
    if ((rc = blindrsa_state_load(client, saved, (size_t)saved_len, &blinding)) <= 0 ||
        (rc = blindrsa_finalize(client, blinding, blind_sig, (size_t)blind_sig_len, &sig,
                                &sig_len)) <= 0) {
        status = fail("client finalizes", rc);
        goto done;
    }
    /* The verifier checks the token (prepared message and signature) and
     * takes its id in the spent-token store. */
    if ((rc = context_on(&verifier, public_pem, public_len)) <= 0 ||
        (rc = blindrsa_verify(verifier, prepared, (size_t)prepared_len, NULL, 0, sig,
                              (size_t)sig_len)) != 1 ||
        (rc = chaum_records_token_id(blindrsa_variant_name(VARIANT),
                                     strlen(blindrsa_variant_name(VARIANT)), NULL, 0, prepared,
                                     (size_t)prepared_len, &id, &id_len)) <= 0) {
        status = fail("verifier", rc);
        goto done;
    }
    printf("accepted a token of %d bytes; its id in the store has %d bytes\n",
           prepared_len + sig_len, id_len);
    status = EXIT_SUCCESS;
done:
    OPENSSL_free(id);
    OPENSSL_free(sig);
    OPENSSL_clear_free(saved, saved_len > 0 ? (size_t)saved_len : 0);
    OPENSSL_free(blind_sig);
    OPENSSL_free(blinded);
    OPENSSL_free(prepared);
    OPENSSL_free(public_pem);
    blindrsa_state_free(blinding);
    blindrsa_free(verifier);
    blindrsa_free(client);
    blindrsa_free(issuer);
    EVP_PKEY_free(issuer_key);
    return status;
}

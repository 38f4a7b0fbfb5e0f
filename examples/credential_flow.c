// SPDX-License-Identifier: Apache-2.0
/* One credential's life through the C API: an issuer, a user and a verifier,
 * each with objects of its own, exchanging nothing but bytes. The user keeps
 * its progress as a saved state between steps, as a wallet would.
 *
 *   example_c [bits]      key size, default 2048
 *
 * Every buffer the library allocates is the caller's: released here with
 * OPENSSL_free, or OPENSSL_clear_free for secrets, and serial buffers too,
 * since chaum_free leaves them alone. */
#include <chaum/chaum.h>

#include <stdio.h>
#include <stdlib.h>

#include <openssl/crypto.h>

#define DEFAULT_BITS 2048
/* Enough of each message to tell them apart. */
#define SHOWN_BYTES 12

/* A byte string passed between parties. */
typedef struct message {
    unsigned char *data;
    int len;
} message;

static void show(const char *who, const char *what, const unsigned char *data, int len) {
    printf("%-9s %-34s %5d bytes  ", who, what, len);
    for (int i = 0; i < len && i < SHOWN_BYTES; i++)
        printf("%02x", data[i]);
    printf("%s\n", len > SHOWN_BYTES ? "..." : "");
}

static int fail(const char *step, int rc) {
    const char *file = NULL;
    int line = 0;
    tessera_error_location(&file, &line);
    fprintf(stderr, "%s failed: %s (code %d, first failure at %s:%d)\n", step,
            rc < 0 ? tessera_error_strings[-rc] : "check did not hold", rc,
            file != NULL ? file : "?", line);
    return EXIT_FAILURE;
}

static void release_secret(message *m) {
    OPENSSL_clear_free(m->data, m->len > 0 ? (size_t)m->len : 0);
    m->data = NULL;
}

/* A protocol object on a key read from the issuer's public PEM. */
static int open_party(chaum_ctx **ctx, RSA **key, const message *public_pem) {
    int rc = chaum_key_read_pem(key, public_pem->data, public_pem->len);
    if (rc <= 0)
        return rc;
    return chaum_new(ctx, *key);
}

/* The object first, then its serial buffer (which chaum_free leaves alone),
 * then the key the object borrowed. */
static void close_party(chaum_ctx *ctx, RSA *key) {
    unsigned char *serial = ctx != NULL ? ctx->serial : NULL;
    int serial_len = ctx != NULL ? ctx->serial_len : 0;
    chaum_free(ctx);
    OPENSSL_clear_free(serial, serial_len > 0 ? (size_t)serial_len : 0);
    chaum_key_free(key);
}

/* The user, step 1: a blinded request on a fresh serial; the saved state
 * (with the unblinder) stays with the user. */
static int user_request(const message *public_pem, message *request, message *wallet) {
    chaum_ctx *user = NULL;
    RSA *key = NULL;
    int rc = open_party(&user, &key, public_pem);
    if (rc > 0)
        rc = chaum_request(user, NULL, 0, &request->data, &request->len);
    if (rc > 0) {
        show("user", "serial (kept secret)", user->serial, user->serial_len);
        rc = chaum_save(user, &wallet->data, &wallet->len);
    }
    close_party(user, key);
    return rc;
}

/* The issuer: signs whatever request it accepts; it never sees the serial. */
static int issuer_sign(RSA *issuer_key, const message *request, message *signature) {
    chaum_ctx *issuer = NULL;
    int rc = chaum_new(&issuer, issuer_key);
    if (rc > 0)
        rc = chaum_sign(issuer, request->data, (uint32_t)request->len, &signature->data,
                        &signature->len);
    chaum_free(issuer);
    return rc;
}

/* The user, step 2: unblinds the signature, checks the credential and keeps
 * it in a new saved state. */
static int user_unblind(const message *public_pem, const message *wallet, const message *signature,
                        message *new_wallet) {
    chaum_ctx *user = NULL;
    RSA *key = NULL;
    int rc = open_party(&user, &key, public_pem);
    if (rc > 0)
        rc = chaum_load(user, wallet->data, wallet->len);
    if (rc > 0)
        rc = chaum_unblind(user, signature->data, (uint32_t)signature->len);
    if (rc > 0)
        rc = chaum_verify(user, NULL, 0);
    if (rc > 0)
        rc = chaum_save(user, &new_wallet->data, &new_wallet->len);
    close_party(user, key);
    return rc;
}

/* The user, step 3: the credential message for a verifier. */
static int user_show(const message *public_pem, const message *wallet, message *credential) {
    chaum_ctx *user = NULL;
    RSA *key = NULL;
    int rc = open_party(&user, &key, public_pem);
    if (rc > 0)
        rc = chaum_load(user, wallet->data, wallet->len);
    if (rc > 0)
        rc = chaum_show(user, &credential->data, &credential->len);
    close_party(user, key);
    return rc;
}

/* The verifier: a fresh object per credential, since an object adopts the
 * first serial it accepts. A real verifier would now look the serial up among
 * those it has accepted, and refuse it when found. */
static int verifier_check(const message *public_pem, const message *credential) {
    chaum_ctx *verifier = NULL;
    RSA *key = NULL;
    int rc = open_party(&verifier, &key, public_pem);
    if (rc > 0)
        rc = chaum_verify(verifier, credential->data, (uint32_t)credential->len);
    if (rc > 0)
        show("verifier", "accepts; the credential's serial", verifier->serial,
             verifier->serial_len);
    else
        printf("%-9s %-34s refused: %s\n", "verifier", "the credential",
               rc < 0 ? tessera_error_strings[-rc] : "check did not hold");
    close_party(verifier, key);
    return rc;
}

int main(int argc, char **argv) {
    const int bits = argc > 1 ? atoi(argv[1]) : DEFAULT_BITS;
    RSA *issuer_key = NULL;
    message public_pem = {NULL, 0}, request = {NULL, 0}, signature = {NULL, 0};
    message wallet = {NULL, 0}, held = {NULL, 0}, credential = {NULL, 0};
    const char *step = "key generation";

    int rc = chaum_generate_key(&issuer_key, bits);
    if (rc > 0) {
        step = "public key export";
        rc = chaum_key_write_pem(issuer_key, 0, &public_pem.data, &public_pem.len);
    }
    if (rc > 0) {
        show("issuer", "publishes its public key (PEM)", public_pem.data, public_pem.len);
        step = "request";
        rc = user_request(&public_pem, &request, &wallet);
    }
    if (rc > 0) {
        show("user", "sends the blinded request", request.data, request.len);
        show("user", "keeps its saved state", wallet.data, wallet.len);
        step = "signing";
        rc = issuer_sign(issuer_key, &request, &signature);
    }
    if (rc > 0) {
        show("issuer", "returns the blind signature", signature.data, signature.len);
        step = "unblinding";
        rc = user_unblind(&public_pem, &wallet, &signature, &held);
    }
    if (rc > 0) {
        show("user", "holds the credential (saved)", held.data, held.len);
        step = "showing";
        rc = user_show(&public_pem, &held, &credential);
    }
    if (rc > 0) {
        show("user", "shows the credential", credential.data, credential.len);
        step = "verification";
        rc = verifier_check(&public_pem, &credential);
    }

    OPENSSL_free(credential.data);
    release_secret(&held);
    OPENSSL_free(signature.data);
    release_secret(&wallet);
    OPENSSL_free(request.data);
    OPENSSL_free(public_pem.data);
    chaum_key_free(issuer_key);
    return rc > 0 ? EXIT_SUCCESS : fail(step, rc);
}

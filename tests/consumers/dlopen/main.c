// SPDX-License-Identifier: Apache-2.0
/* A host that loads the shared libchaum as a plugin: it opens the library,
 * signs one request through it, closes it, and then makes and frees an RSA
 * key of its own. The library must leave nothing behind in libcrypto (such as
 * callbacks) that points into its code once that code is unmapped.
 * Usage: dlopen_host <path of libchaum.so>; exits 0 when all went well. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chaum/chaum.h>

#define KEY_BITS 1024

typedef int generate_key_fn(RSA **key, int bits);
typedef int key_free_fn(RSA *key);
typedef int new_fn(chaum_ctx **ctx, RSA *key);
typedef int free_fn(chaum_ctx *ctx);
typedef int request_fn(chaum_ctx *ctx, const unsigned char *serial, int serial_len,
                       unsigned char **buf, int *len);
typedef int sign_fn(chaum_ctx *ctx, const unsigned char *in, uint32_t in_len, unsigned char **buf,
                    int *len);

/* The library's functions, looked up by name. */
struct plugin {
    generate_key_fn *generate_key;
    key_free_fn *key_free;
    new_fn *new_ctx;
    free_fn *free_ctx;
    request_fn *request;
    sign_fn *sign;
};

/* Stores the address of |name| in |fn| (a function pointer of |size| bytes);
 * ISO C converts no object pointer to a function pointer, so it is copied. */
static int look_up(void *library, const char *name, void *fn, size_t size) {
    void *symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "dlopen_host: no %s in the library\n", name);
        return 0;
    }
    memcpy(fn, &symbol, size);
    return 1;
}

static int look_up_all(void *library, struct plugin *p) {
    return look_up(library, "chaum_generate_key", &p->generate_key, sizeof p->generate_key) &&
           look_up(library, "chaum_key_free", &p->key_free, sizeof p->key_free) &&
           look_up(library, "chaum_new", &p->new_ctx, sizeof p->new_ctx) &&
           look_up(library, "chaum_free", &p->free_ctx, sizeof p->free_ctx) &&
           look_up(library, "chaum_request", &p->request, sizeof p->request) &&
           look_up(library, "chaum_sign", &p->sign, sizeof p->sign);
}

/* One request signed on a fresh key; everything is released again. */
static int sign_once(const struct plugin *p) {
    RSA *key = NULL;
    chaum_ctx *user = NULL, *issuer = NULL;
    unsigned char *request = NULL, *signature = NULL;
    int request_len = 0, signature_len = 0;
    int ok = p->generate_key(&key, KEY_BITS) == 1 && p->new_ctx(&user, key) == 1 &&
             p->new_ctx(&issuer, key) == 1 &&
             p->request(user, NULL, 0, &request, &request_len) > 0 &&
             p->sign(issuer, request, (uint32_t)request_len, &signature, &signature_len) > 0;
    if (user != NULL)
        OPENSSL_free(user->serial);
    p->free_ctx(user);
    p->free_ctx(issuer);
    p->key_free(key);
    OPENSSL_free(request);
    OPENSSL_free(signature);
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dlopen_host <libchaum.so>\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen_host: %s\n", dlerror());
        return 1;
    }
    struct plugin p;
    if (!look_up_all(library, &p) || !sign_once(&p)) {
        fprintf(stderr, "dlopen_host: signing through the library failed\n");
        return 1;
    }
    if (dlclose(library) != 0 || dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != NULL) {
        fprintf(stderr, "dlopen_host: the library stayed loaded; nothing was tested\n");
        return 1;
    }
    /* Freeing any RSA key runs every callback registered for RSA keys. */
    EVP_PKEY *own = EVP_RSA_gen(KEY_BITS);
    if (own == NULL) {
        fprintf(stderr, "dlopen_host: no key of its own\n");
        return 1;
    }
    EVP_PKEY_free(own);
    printf("dlopen_host: signed, unloaded, and freed a key of its own\n");
    return 0;
}

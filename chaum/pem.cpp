// SPDX-License-Identifier: Apache-2.0
// Keys as PEM text, for callers who keep their keys in files.
#include "chaum.h"

#include <cstddef>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "rsa_key.hpp"
#include "tessera_impl.hpp"

extern "C" {

// Turns PEM text into a checked RSA key and back. Reading goes through chaum_key_read_pem_ex,
// which parses the text, takes the RSA key out of the EVP_PKEY and hands it over only once
// chaum_key_check accepts it; this shorter form just gives up the problem text. Writing wraps the
// key in an EVP_PKEY and picks the private or public form by a flag.
int chaum_key_read_pem(RSA **key, const unsigned char *pem, int pem_len) {
    const int rc = chaum_key_read_pem_ex(key, pem, pem_len, nullptr);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

int chaum_key_read_pem_ex(RSA **key, const unsigned char *pem, int pem_len, const char **problem) {
    chaum_internal::name_problem(problem, nullptr);
    if (key == nullptr || pem == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    *key = nullptr;
    // A negative length such as -1 would become a huge size_t in the cast below.
    if (pem_len < 0) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    tessera::pem_problem why = tessera::pem_problem::none;
    tessera::pkey_ptr pkey(tessera::read_rsa_pem(pem, static_cast<size_t>(pem_len), &why));
    if (!pkey) {
        chaum_internal::name_problem(problem, tessera::pem_problem_text(why));
        // Running out of memory says nothing about the text, so it is kept apart from the other
        // reasons, which all count as corrupt input.
        return TESSERA_FAIL(why == tessera::pem_problem::nomem ? TESSERA_ERR_NOMEM
                                                               : TESSERA_ERR_CORRUPT);
    }
    // get1 takes a reference of its own, so the RSA key outlives pkey, which is released on
    // return.
    tessera::rsa_ptr rsa(EVP_PKEY_get1_RSA(pkey.get()));
    if (!rsa) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    // *key has been null since the argument check and is set only after this passes, so a rejected
    // key is freed here and never reaches the caller.
    const int rc = chaum_key_check(rsa.get(), 0, problem);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    *key = rsa.release();
    return 1;
}

int chaum_key_write_pem(const RSA *key, int with_private, unsigned char **buf, int *len) {
    const chaum_internal::key_numbers numbers = chaum_internal::numbers_of(key);
    // Both forms need n and e; d is asked for only when the private form is wanted.
    if (buf == nullptr || numbers.n == nullptr || numbers.e == nullptr ||
        (with_private != 0 && numbers.d == nullptr)) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    tessera::pkey_ptr pkey(chaum_internal::pkey_of(key));
    if (!pkey)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    const int rc = tessera::write_rsa_pem(pkey.get(),
                                          with_private != 0 ? tessera::pem_form::pkcs1_private
                                                            : tessera::pem_form::spki_public,
                                          buf, len);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    return rc;
}

} // extern "C"

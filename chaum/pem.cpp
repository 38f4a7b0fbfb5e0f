// Keys as PEM text, for callers who keep their keys in files.
#include "chaum.h"

#include <cstddef>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chaum_impl.hpp"
#include "rsa_key.hpp"
#include "tessera_impl.hpp"

namespace {

// The dependency's generic form of |key|, for the core's key helpers.
EVP_PKEY *as_pkey(const RSA *key) {
    tessera::pkey_ptr pkey(EVP_PKEY_new());
    if (!pkey || EVP_PKEY_set1_RSA(pkey.get(), const_cast<RSA *>(key)) != 1)
        return nullptr;
    return pkey.release();
}

} // namespace

extern "C" {

int chaum_key_read_pem(RSA **key, const unsigned char *pem, int pem_len) {
    if (key == nullptr || pem == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    *key = nullptr;
    if (pem_len < 0) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    tessera::pem_problem problem = tessera::pem_problem::none;
    tessera::pkey_ptr pkey(tessera::read_rsa_pem(pem, static_cast<size_t>(pem_len), &problem));
    if (!pkey)
        return TESSERA_FAIL(problem == tessera::pem_problem::nomem ? TESSERA_ERR_NOMEM
                                                                   : TESSERA_ERR_CORRUPT);
    *key = EVP_PKEY_get1_RSA(pkey.get());
    if (*key == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    }
    return 1;
}

int chaum_key_write_pem(const RSA *key, int with_private, unsigned char **buf, int *len) {
    const chaum_internal::key_numbers numbers = chaum_internal::numbers_of(key);
    if (buf == nullptr || numbers.n == nullptr || numbers.e == nullptr ||
        (with_private != 0 && numbers.d == nullptr)) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    tessera::pkey_ptr pkey(as_pkey(key));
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

#include "keys.hpp"

#include <chaum/blindrsa.h>

#include "files.hpp"

namespace chaum_token {

status read_key(const std::string &path, pkey_ptr &out) {
    secret_bytes pem;
    if (const status rc = read_secret_file(path, pem); rc != status::ok)
        return rc;
    EVP_PKEY *key = nullptr;
    const char *problem = nullptr;
    const int rc = blindrsa_key_read_pem_ex(&key, pem.data(), pem.size(), &problem);
    if (rc == BLINDRSA_ERR_INVALID_KEY)
        return report(status::data, describe(path), "not a usable RSA key", problem);
    if (rc <= 0)
        return report(rc == TESSERA_ERR_NOMEM ? status::software : status::data, describe(path),
                      "not a key file", problem != nullptr ? problem : library_message(rc));
    out.reset(key);
    return status::ok;
}

status read_private_key(const std::string &path, pkey_ptr &out) {
    if (const status rc = read_key(path, out); rc != status::ok)
        return rc;
    if (blindrsa_key_has_private(out.get()) != 1) {
        out.reset();
        return report(status::data, describe(path), "holds no private key",
                      "signing takes the issuer's private key");
    }
    return status::ok;
}

bytes key_id(const EVP_PKEY *key) {
    bytes id(BLINDRSA_KEY_ID_LEN);
    if (blindrsa_key_id(key, id.data()) <= 0)
        id.clear();
    return id;
}

secret_bytes key_pem(const EVP_PKEY *key, int form, std::string &why) {
    unsigned char *pem = nullptr;
    int pem_len = 0;
    const int rc = blindrsa_key_write_pem(key, form, &pem, &pem_len);
    secret_bytes out;
    if (rc > 0)
        out.assign(pem, pem + rc);
    else
        why = blindrsa_error_message(rc);
    if (pem != nullptr)
        OPENSSL_clear_free(pem, static_cast<std::size_t>(pem_len));
    return out;
}

} // namespace chaum_token

// Key files: PEM text as the library reads it, the key id, PEM out.
#ifndef CHAUM_TOKEN_KEYS_HPP
#define CHAUM_TOKEN_KEYS_HPP

#include <string>

#include "owners.hpp"
#include "status.hpp"

namespace chaum_token {

// An RSA key file, private or public, whose public part any scheme can use.
status read_key(const std::string &path, pkey_ptr &out);
// A key file holding a private key.
status read_private_key(const std::string &path, pkey_ptr &out);

// The key id (SHA-256 of the DER SubjectPublicKeyInfo); empty when the key
// cannot be encoded.
bytes key_id(const EVP_PKEY *key);

// The key as PEM text of a BLINDRSA_PEM_* form; empty on failure, with the
// library's message in |why|.
secret_bytes key_pem(const EVP_PKEY *key, int form, std::string &why);

} // namespace chaum_token

#endif

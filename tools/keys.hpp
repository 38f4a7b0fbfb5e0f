// SPDX-License-Identifier: Apache-2.0
// Key files: PEM text as the library reads it, and the RSASSA-PSS public keys
// Privacy Pass issuers publish (PEM or DER); PEM out.
#ifndef CHAUM_TOKEN_KEYS_HPP
#define CHAUM_TOKEN_KEYS_HPP

#include <string>
#include <string_view>

#include "owners.hpp"
#include "status.hpp"

namespace chaum_token {

// A key file as read: the RSA key, and the file's bytes, which a scheme with
// a key form of its own (Privacy Pass) reads again.
struct key_file {
    secret_bytes encoded;
    pkey_ptr key;
};

// An RSA key file, private or public, whose public part any scheme can use:
// PEM text of any RSA key, or an RSASSA-PSS SubjectPublicKeyInfo in PEM or
// DER, read as the RSA key it holds.
status read_key(const std::string &path, key_file &out);
// A key file holding a private key.
status read_private_key(const std::string &path, key_file &out);
// A key file for a client's command, as read_key reads it; one that holds
// the private key too is taken with a warning on stderr, since a client
// needs the public key alone and the private key belongs to the issuer.
status read_client_key(const std::string &path, key_file &out);

// The lines a Privacy Pass key file starts with, before its PEM block, that
// say how the key serves, as chaum-issuer and chaum-origin read them:
//   token-type: 0xDA7A
//   mode: pss
// (token-type alone for 0x0001 and 0x0005, which have no modes). key_lines
// gives them for the scheme |scheme| (empty for a scheme that is not Privacy
// Pass's).
std::string key_lines(std::string_view scheme);

// named_scheme reads the lines of the key file |encoded| (from |path|) and
// gives in |scheme| the Privacy Pass scheme they name (token-type 0x0002 by
// default, mode pss by default for the RSA types), or empty when the file
// has neither line; 65 for a token-type or mode no scheme here has.
status named_scheme(const std::string &path, byte_view encoded, std::string &scheme);

// The project's key id (SHA-256 of the rsaEncryption SubjectPublicKeyInfo in
// DER); empty when the key cannot be encoded.
bytes key_id(const EVP_PKEY *key);

// The key as PEM text of a BLINDRSA_PEM_* form; empty on failure, with the
// library's message in |why|.
secret_bytes key_pem(const EVP_PKEY *key, int form, std::string &why);

// The DER SubjectPublicKeyInfo |der| as "PUBLIC KEY" PEM text; empty on
// failure.
bytes public_pem(byte_view der);

} // namespace chaum_token

#endif

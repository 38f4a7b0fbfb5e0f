// SPDX-License-Identifier: Apache-2.0
// RSA keys as every scheme takes them: PEM text in and out, the key id, and
// the checks a public key must pass before any scheme uses it; not installed.
#ifndef TESSERA_RSA_KEY_HPP
#define TESSERA_RSA_KEY_HPP

#include <cstddef>

#include <openssl/types.h>

namespace tessera {

// Why PEM text gave no RSA key.
enum class pem_problem {
    none,
    corrupt,   // no key could be read from it
    encrypted, // an encrypted private key; keys are read without a passphrase
    not_rsa,   // a key of another algorithm (EC, Ed25519, ...)
    der,       // DER bytes rather than PEM text
    nomem,
};

// The RSA key, private or public, in the |len| bytes of PEM text at |pem|:
// PKCS#1 ("RSA PRIVATE KEY", "RSA PUBLIC KEY"), unencrypted PKCS#8 ("PRIVATE
// KEY") or SubjectPublicKeyInfo ("PUBLIC KEY"). Returns a new key (the caller
// owns it) or NULL, with the reason in *why when |why| is given. Records no
// failure site and leaves the dependency's error queue as it was.
EVP_PKEY *read_rsa_pem(const unsigned char *pem, std::size_t len, pem_problem *why);

// Why a text held no RSA key, in words; NULL for none and nomem, where the
// code says all.
const char *pem_problem_text(pem_problem problem);

enum class pem_form {
    pkcs1_private, // "RSA PRIVATE KEY"
    pkcs8_private, // "PRIVATE KEY", unencrypted
    spki_public,   // "PUBLIC KEY"
};

// Writes |key| as PEM text of |form| under the output-buffer convention (no
// terminating NUL). The private forms pass only through the dependency's
// secure memory and the caller's buffer, which the caller should release with
// OPENSSL_clear_free. Returns the bytes written, TESSERA_ERR_NULL (no key, no
// |buf|, or a private form of a public key), TESSERA_ERR_MATH (the dependency
// could not encode it), TESSERA_ERR_NOMEM or TESSERA_ERR_TOO_SMALL.
int write_rsa_pem(const EVP_PKEY *key, pem_form form, unsigned char **buf, int *len);

// The bytes of a key id.
inline constexpr int key_id_len = 32;

// Sets |out| to the key id of |key|: SHA-256 of the DER SubjectPublicKeyInfo
// of its public part. Returns false when the key is NULL or cannot be encoded.
bool rsa_key_id(const EVP_PKEY *key, unsigned char out[key_id_len]);

// Why the public key (|n|, |e|) cannot serve as an RSA key at all: an even or
// missing modulus, an exponent below 3 or even, or an exponent not below the
// modulus. Returns NULL for a key that can serve. Scheme-specific limits
// (sizes, paddings) are the scheme's own checks.
const char *rsa_public_key_problem(const BIGNUM *n, const BIGNUM *e);

} // namespace tessera

#endif

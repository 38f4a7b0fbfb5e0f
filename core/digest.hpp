// SPDX-License-Identifier: Apache-2.0
// The digests the schemes use: SHA-1, the check value of the padded serial
// message and of hashing into a modulus, and SHA-384, the hash of the RSA-PSS
// encodings; and HKDF, which derives the partially blind keys. Not installed.
#ifndef TESSERA_DIGEST_HPP
#define TESSERA_DIGEST_HPP

#include <cstddef>

#include <openssl/types.h>

namespace tessera {

inline constexpr int sha1_len = 20;
inline constexpr int sha384_len = 48;

// One piece of the input to hash; a null |data| is skipped.
struct digest_part {
    const unsigned char *data;
    std::size_t len;
};

// Writes SHA-1 of the concatenated parts to |out|. Returns false when the
// dependency fails (out of memory).
bool sha1(const digest_part *parts, std::size_t count, unsigned char out[sha1_len]);

// The same with SHA-384.
bool sha384(const digest_part *parts, std::size_t count, unsigned char out[sha384_len]);

// The SHA-384 method, fetched once per process; NULL when the fetch fails
// (tried again on the next call). Never released by the caller.
const EVP_MD *sha384_method();

// The HKDF method, fetched once per process the same way.
EVP_KDF *hkdf_method();

} // namespace tessera

#endif

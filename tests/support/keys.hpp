// SPDX-License-Identifier: Apache-2.0
// RSA keys for every suite: the fixed test keys (the one key loader), keys
// built from given numbers, keys made on the spot, and the test data folder.
#ifndef TEST_SUPPORT_KEYS_HPP
#define TEST_SUPPORT_KEYS_HPP

#include <functional>
#include <string>

#include <openssl/types.h>

#include "owners.hpp"
#include "support/bytes.hpp"

namespace test_support {

using tessera::rsa_ptr;

// The fixed key of |bits| bits from tests/data/keys (338, 768, 769, 1024,
// 2048, 3072 or 4096), read by the dependency itself once per process and
// kept until exit: borrow it, never free it. Aborts when the file is missing
// or unreadable, so that a broken checkout fails loudly. Safe from several
// threads at once.
RSA *test_key(int bits);

// The folder of the project's test data (tests/data).
std::string test_data_dir();

// The whole content of |relative|, a path inside the test data folder
// ("keys/rsa-2048.pem"); aborts when it cannot be read.
bytes read_data_file(const std::string &relative);

// A new key of copies of the given numbers; |d| may be null for a public key,
// and |p| and |q| null for a key without CRT factors. With them, the CRT
// exponents and coefficient are computed from d, p and q.
rsa_ptr rsa_from(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d, const BIGNUM *p,
                 const BIGNUM *q);

// A complete new key with e = 65537 and exactly |bits| bits in n, made by the
// test apart from the library's generator.
rsa_ptr generate_key(int bits);

// A key of a modulus of |bits| bits that is odd but no product of two primes,
// and e = 65537: enough for the checks that run before any arithmetic.
rsa_ptr fake_public_key(int bits);

// A public key whose numbers are chosen for what is wrong with them: n =
// 2^(bits - 1) + low, of exactly |bits| bits, and e, or n + 2 when |e| is 0.
rsa_ptr crafted_public_key(int bits, unsigned long low, unsigned long e);

// What |write| writes to a memory BIO (a key as PEM text by the dependency
// itself, say); empty when it fails (returns other than 1).
std::string written_to_bio(const std::function<int(BIO *)> &write);

// The numbers of |key|, and the byte length of its modulus.
const BIGNUM *n_of(const RSA *key);
const BIGNUM *e_of(const RSA *key);
const BIGNUM *d_of(const RSA *key);
int modulus_bytes(const RSA *key);

} // namespace test_support

#endif

// SPDX-License-Identifier: Apache-2.0
// Big numbers for the tests' own arithmetic, owned by the core's owner types.
// Every helper aborts the test when the dependency fails, so that a broken
// set-up never passes for a result.
#ifndef TEST_SUPPORT_NUMBERS_HPP
#define TEST_SUPPORT_NUMBERS_HPP

#include <string_view>

#include <openssl/types.h>

#include "owners.hpp"
#include "support/bytes.hpp"

namespace test_support {

using tessera::bn_ctx_ptr;
using tessera::bn_ptr;

// A new number of value zero, and a new scratch context.
bn_ptr new_bn();
bn_ctx_ptr new_bn_ctx();

// The number whose big-endian magnitude is |mag|.
bn_ptr bn_from(const bytes &mag);
// The number written in hexadecimal as the dependency reads it ("-5", "ABCDE").
bn_ptr bn_hex(std::string_view text);
bn_ptr bn_word(unsigned long v);
bn_ptr bn_copy(const BIGNUM *x);

// The big-endian magnitude of |x| without leading zero bytes (empty for zero).
bytes magnitude(const BIGNUM *x);
// |mag| without its leading zero bytes.
bytes canonical(const bytes &mag);

// x^p mod m, x * y mod m, x + y.
bn_ptr mod_exp(const BIGNUM *x, const BIGNUM *p, const BIGNUM *m);
bn_ptr mod_mul(const BIGNUM *x, const BIGNUM *y, const BIGNUM *m);
bn_ptr add(const BIGNUM *x, const BIGNUM *y);

} // namespace test_support

#endif

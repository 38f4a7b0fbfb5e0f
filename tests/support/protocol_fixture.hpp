// SPDX-License-Identifier: Apache-2.0
// One protocol run on a fixed test key with a fixed serial and a fixed
// blinding factor, computed by the test's own arithmetic, so that every
// message and saved state is the same in every process: seeds for the fuzzers
// and inputs for the hostile-input tests, the allocation-failure sweep and the
// benchmarks.
#ifndef TEST_SUPPORT_PROTOCOL_FIXTURE_HPP
#define TEST_SUPPORT_PROTOCOL_FIXTURE_HPP

#include <cstddef>

#include <openssl/types.h>

#include "support/bytes.hpp"

namespace test_support {

struct protocol_fixture {
    RSA *key; // test_key(bits): borrowed, never freed
    int k;    // byte length of n
    bytes n;  // modulus magnitude
    bytes serial;
    bytes padded;            // s, the padded serial message
    bytes b;                 // blinding factor
    bytes request;           // message p = b^e * s mod n
    bytes signature;         // message a = p^d mod n
    bytes credential;        // message t = a / b = s^d mod n
    bytes requested_state;   // 02 | p | u | serial
    bytes holder_state;      // 03 | t | 01 | serial
    bytes bare_holder_state; // 03 | t | 00
};

// The fixture on test_key(bits), built once per process (aborts on failure).
const protocol_fixture &fixture(int bits);

// The width of a message: the count in its first two bytes, or 0.
int declared_width(const unsigned char *in, std::size_t len);

// The smallest fixture key size whose modulus holds |width| bytes: 338, 768
// or 1024 bits. Fuzzers pick their key this way, so an input always meets the
// same key.
int key_bits_for_width(int width);

} // namespace test_support

#endif

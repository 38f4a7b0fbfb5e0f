// Fixed RSA keys for tests, benchmarks and fuzzers, loaded from tests/data/keys.
#ifndef CHAUM_TEST_KEYS_HPP
#define CHAUM_TEST_KEYS_HPP

#include <functional>
#include <string>

#include <openssl/types.h>

namespace chaum_test_support {

// The key of |bits| bits (338, 768, 769, 1024, 2048, 3072 or 4096), loaded
// once per process and kept until exit; never free it. Aborts when the file is
// missing, so a broken checkout fails loudly.
RSA *test_key(int bits);

// The directory that holds the project's test data.
std::string test_data_dir();

// What |write| writes to a memory BIO, e.g. a key as PEM text by the
// dependency itself; empty when it fails (returns other than 1).
std::string written_to_bio(const std::function<int(BIO *)> &write);

// A public key whose numbers are chosen for what is wrong with them: n =
// 2^(bits - 1) + low, of exactly |bits| bits, and e, or n + 2 when |e| is 0.
// The caller releases it with RSA_free; aborts when it cannot be made.
RSA *crafted_public_key(int bits, unsigned long low, unsigned long e);

} // namespace chaum_test_support

#endif

// SPDX-License-Identifier: Apache-2.0
// The bounded number reader: any bytes either read as the number they encode
// or are refused as too short, and what is read writes back canonically.
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>

#include "harness.hpp"
#include "support/numbers.hpp"
#include "support/reference_model.hpp"
#include "tessera.h"

using test_support::bytes;

namespace {

constexpr std::size_t count_bytes = 2;

// The refused read leaves the slot as it was.
void check_refused(const uint8_t *data, size_t size) {
    BIGNUM *x = nullptr;
    test_support::clear_location();
    const int rc = tessera_read_bn_bounded(data, size, &x);
    FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(x == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t declared = size >= count_bytes ? (size_t{data[0]} << 8 | data[1]) : 0;
    if (size < count_bytes || size - count_bytes < declared) {
        check_refused(data, size);
        return 0;
    }
    const bytes mag =
        test_support::canonical(bytes(data + count_bytes, data + count_bytes + declared));

    BIGNUM *x = nullptr;
    test_support::clear_location();
    int rc = tessera_read_bn_bounded(data, size, &x);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(rc == static_cast<int>(count_bytes + declared));
    FUZZ_CHECK(x != nullptr && !BN_is_negative(x));
    FUZZ_CHECK(test_support::magnitude(x) == mag);

    // The unbounded reader agrees on an input that holds the whole encoding.
    BIGNUM *same = nullptr;
    FUZZ_CHECK(tessera_read_bn(data, &same) == rc);
    FUZZ_CHECK(BN_cmp(same, x) == 0);
    BN_free(same);

    bytes out(count_bytes + static_cast<size_t>(BN_num_bytes(x)));
    FUZZ_CHECK(tessera_write_bn(out.data(), x) == static_cast<int>(out.size()));
    FUZZ_CHECK(out == test_support::number_of(mag));

    // Reading into a held number reuses it; a refused read leaves it alone.
    BIGNUM *held = x;
    FUZZ_CHECK(tessera_read_bn_bounded(out.data(), out.size(), &x) == static_cast<int>(out.size()));
    FUZZ_CHECK(x == held && test_support::magnitude(x) == mag);
    if (out.size() > count_bytes) {
        test_support::clear_location();
        rc = tessera_read_bn_bounded(out.data(), out.size() - 1, &x);
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        FUZZ_CHECK_LOCATION(rc);
        FUZZ_CHECK(x == held && test_support::magnitude(x) == mag);
    }
    BN_free(x);
    return 0;
}

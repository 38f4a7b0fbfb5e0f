// SPDX-License-Identifier: Apache-2.0
// The bounded byte-string reader: the bytes come back unchanged, into an
// allocated buffer or a caller's buffer that is large enough, and nothing is
// copied or allocated for a string that is too long or runs past the end.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.hpp"
#include "tessera.h"

namespace {

constexpr std::size_t length_bytes = 4;
constexpr std::uint32_t longest = INT_MAX - length_bytes;
// Caller buffers are tried only for strings up to this size.
constexpr std::uint32_t caller_buffer_limit = 1 << 16;
constexpr unsigned char untouched = 0xEE;

std::uint32_t stored_length(const uint8_t *data) {
    return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
           std::uint32_t{data[2]} << 8 | data[3];
}

int expected_result(const uint8_t *data, size_t size) {
    if (size < length_bytes)
        return TESSERA_ERR_TOO_SMALL;
    const std::uint32_t n = stored_length(data);
    if (n > longest)
        return TESSERA_ERR_TOO_LARGE;
    if (size - length_bytes < n)
        return TESSERA_ERR_TOO_SMALL;
    return static_cast<int>(length_bytes + n);
}

// A caller's buffer of |capacity| bytes: filled when it suffices, else left
// untouched with TESSERA_ERR_TOO_SMALL.
void check_caller_buffer(const uint8_t *data, size_t size, int capacity, int expected) {
    std::vector<unsigned char> storage(static_cast<size_t>(capacity) + 1, untouched);
    unsigned char *buf = storage.data();
    int len = capacity;
    test_support::clear_location();
    const int rc = tessera_read_blob_bounded(data, size, &buf, &len);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(buf == storage.data() && len == capacity);
    const int n = expected - static_cast<int>(length_bytes);
    if (capacity < n) {
        FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
        for (unsigned char c : storage)
            FUZZ_CHECK(c == untouched);
        return;
    }
    FUZZ_CHECK(rc == expected);
    FUZZ_CHECK(std::memcmp(buf, data + length_bytes, static_cast<size_t>(n)) == 0);
    FUZZ_CHECK(storage[static_cast<size_t>(n)] == untouched);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int expected = expected_result(data, size);
    unsigned char *buf = nullptr;
    int len = -1;
    test_support::clear_location();
    const int rc = tessera_read_blob_bounded(data, size, &buf, &len);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(rc == expected);
    tessera::bytes_ptr owned(buf);
    if (rc < 0) {
        FUZZ_CHECK(buf == nullptr && len == -1);
        return 0;
    }
    const int n = rc - static_cast<int>(length_bytes);
    FUZZ_CHECK(buf != nullptr && len == n);
    FUZZ_CHECK(std::memcmp(buf, data + length_bytes, static_cast<size_t>(n)) == 0);

    std::vector<unsigned char> out(length_bytes + static_cast<size_t>(n));
    FUZZ_CHECK(tessera_write_blob(out.data(), buf, n) == rc);
    FUZZ_CHECK(std::memcmp(out.data(), data, out.size()) == 0);

    if (static_cast<std::uint32_t>(n) <= caller_buffer_limit) {
        check_caller_buffer(data, size, n, expected);
        if (n > 0)
            check_caller_buffer(data, size, n - 1, expected);
    }
    return 0;
}

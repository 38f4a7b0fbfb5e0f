// SPDX-License-Identifier: Apache-2.0
// The bounded bit-string reader. The first input byte's low three bits are the
// start index; the rest is the encoding. Every bit lands at its entry as 0 or
// 1, and writing the entries back gives the encoding with the unused low bits
// of a partial last byte cleared.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.hpp"
#include "tessera.h"

namespace {

constexpr std::size_t count_bytes = 2;
constexpr int bits_per_byte = 8;
constexpr unsigned char untouched = 0xEE;

int expected_result(const uint8_t *in, size_t len) {
    if (len < count_bytes)
        return TESSERA_ERR_TOO_SMALL;
    const int bit_count = in[0] << 8 | in[1];
    const size_t packed = static_cast<size_t>((bit_count + bits_per_byte - 1) / bits_per_byte);
    if (len - count_bytes < packed)
        return TESSERA_ERR_TOO_SMALL;
    return static_cast<int>(count_bytes + packed);
}

unsigned char bit_at(const uint8_t *in, int j) {
    const unsigned byte = in[count_bytes + static_cast<size_t>(j / bits_per_byte)];
    return static_cast<unsigned char>((byte >> (bits_per_byte - 1 - j % bits_per_byte)) & 1u);
}

// The canonical form of the encoding: the unused bits of a partial last byte
// are zero.
std::vector<unsigned char> canonical(const uint8_t *in, int rc, int bit_count) {
    std::vector<unsigned char> out(in, in + rc);
    const int partial = bit_count % bits_per_byte;
    if (partial != 0)
        out.back() &= static_cast<unsigned char>(0xFF << (bits_per_byte - partial));
    return out;
}

// A caller's buffer one entry too small is refused and left alone.
void check_short_buffer(const uint8_t *in, size_t len, int need) {
    std::vector<unsigned char> storage(static_cast<size_t>(need), untouched);
    unsigned char *buf = storage.data();
    int capacity = need - 1;
    test_support::clear_location();
    const int rc = tessera_read_bits_bounded(in, len, &buf, &capacity, 0);
    FUZZ_CHECK(rc == TESSERA_ERR_TOO_SMALL);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(buf == storage.data() && capacity == need - 1);
    for (unsigned char c : storage)
        FUZZ_CHECK(c == untouched);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const int start = data[0] & 7;
    const uint8_t *in = data + 1;
    const size_t len = size - 1;
    const int expected = expected_result(in, len);

    unsigned char *buf = nullptr;
    int got = -1;
    test_support::clear_location();
    const int rc = tessera_read_bits_bounded(in, len, &buf, &got, start);
    FUZZ_CHECK_LOCATION(rc);
    FUZZ_CHECK(rc == expected);
    tessera::bytes_ptr owned(buf);
    if (rc < 0) {
        FUZZ_CHECK(buf == nullptr && got == -1);
        return 0;
    }
    const int bit_count = in[0] << 8 | in[1];
    FUZZ_CHECK(buf != nullptr && got == start + bit_count);
    for (int j = 0; j < bit_count; j++)
        FUZZ_CHECK(buf[start + j] == bit_at(in, j));

    std::vector<unsigned char> out(static_cast<size_t>(rc));
    FUZZ_CHECK(tessera_write_bits(out.data(), buf, start + bit_count, start) == rc);
    FUZZ_CHECK(out == canonical(in, rc, bit_count));
    if (bit_count > 0)
        check_short_buffer(in, len, bit_count);
    return 0;
}

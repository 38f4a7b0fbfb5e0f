// SPDX-License-Identifier: Apache-2.0
// Bit strings: one byte per bit in memory, eight bits per byte on the wire.
#include "tessera.h"

#include <climits>

#include "tessera_impl.hpp"

namespace {

// Packs an array of one-byte flags into a two-byte big-endian bit count followed by the bits, high
// bit first, and unpacks it again. The start argument is an offset into the array only: entries
// before it are neither written to the wire nor touched on reading. Writer and reader share the
// same size helpers, and both return the number of wire bytes used.
constexpr int bits_count_bytes = 2;
constexpr int bits_per_byte = 8;

// Rounds up, so 10 bits take (10 + 7) / 8 = 2 bytes and 0 bits take none.
int packed_bytes(int bit_count) {
    return (bit_count + bits_per_byte - 1) / bits_per_byte;
}

// Bits in packed byte |i| of a string of |bit_count| bits: 8, or fewer in a
// last, partial byte.
int bits_in_byte(int bit_count, int i) {
    // At least 1 as long as i is below packed_bytes(bit_count): for 10 bits, byte 1 has 10 - 8 =
    // 2.
    const int left = bit_count - bits_per_byte * i;
    return left < bits_per_byte ? left : bits_per_byte;
}

} // namespace

extern "C" {

int tessera_write_bits(unsigned char *out, const unsigned char *bits, int count, int start) {
    if (out == nullptr || bits == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (start < 0) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    // A start at or past count gives an empty string, written as a zero count with no bytes after
    // it.
    const int bit_count = count > start ? count - start : 0;
    if (bit_count > TESSERA_MAX_ENTRIES) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    tessera::put_be16(out, static_cast<unsigned>(bit_count));
    const int bytes = packed_bytes(bit_count);
    for (int i = 0; i < bytes; i++) {
        const int d = bits_in_byte(bit_count, i);
        const unsigned char *entry = bits + start + bits_per_byte * i;
        unsigned acc = 0;
        for (int k = 0; k < d; k++)
            acc = (acc << 1) | (entry[k] != 0 ? 1u : 0u);
        // Moves a partial last byte up to the high end and zeroes the rest: entries 1, 0, 1 give
        // 5, shifted by 5 to A0, so the output is 00 03 A0.
        acc <<= bits_per_byte - d;
        out[bits_count_bytes + i] = static_cast<unsigned char>(acc);
    }
    return bits_count_bytes + bytes;
}

int tessera_read_bits_bounded(const unsigned char *in, size_t in_len, unsigned char **buf, int *len,
                              int start) {
    if (in == nullptr || buf == nullptr) {
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    }
    if (start < 0 || in_len < bits_count_bytes) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    const int bit_count = static_cast<int>(tessera::get_be16(in));
    const int bytes = packed_bytes(bit_count);
    if (in_len - bits_count_bytes < static_cast<size_t>(bytes)) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    }
    // Keeps the sum start + bit_count, passed on below, from overflowing an int.
    if (start > INT_MAX - bit_count) {
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    }
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, start + bit_count);
    if (rc <= 0) {
        return TESSERA_FAIL(rc);
    }
    for (int i = 0; i < bytes; i++) {
        const int d = bits_in_byte(bit_count, i);
        const unsigned byte = in[bits_count_bytes + i];
        unsigned char *entry = *buf + start + bits_per_byte * i;
        for (int k = 0; k < d; k++)
            entry[k] = static_cast<unsigned char>((byte >> (bits_per_byte - 1 - k)) & 1u);
    }
    return bits_count_bytes + bytes;
}

// Takes no input length, so the caller must know that the whole string is present at in.
int tessera_read_bits(const unsigned char *in, unsigned char **buf, int *len, int start) {
    return tessera_read_bits_bounded(in, tessera::unbounded, buf, len, start);
}

} // extern "C"

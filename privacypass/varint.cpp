// SPDX-License-Identifier: Apache-2.0
// The variable-length integers of the batches' vectors: QUIC's (RFC 9000
// section 16), the two top bits of the first byte giving the length (1, 2, 4
// or 8 bytes) and the rest the value, big-endian; the batched-tokens draft
// requires the shortest encoding, so that one length has one encoding.
#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace privacypass_internal {

namespace {

constexpr unsigned length_shift = 6;
constexpr unsigned value_bits = 0x3F;
constexpr std::uint64_t one_byte_max = 0x3F;
constexpr std::uint64_t two_bytes_max = 0x3FFF;
constexpr std::uint64_t four_bytes_max = 0x3FFFFFFF;

} // namespace

std::size_t varint_len(std::uint64_t v) {
    return v <= one_byte_max ? 1 : v <= two_bytes_max ? 2 : v <= four_bytes_max ? 4 : 8;
}

void writer::varint(std::uint64_t v) {
    const std::size_t n = varint_len(v);
    unsigned prefix = 0;
    for (std::size_t bytes = n; bytes > 1; bytes >>= 1)
        prefix++;
    for (std::size_t i = 0; i < n; i++) {
        unsigned byte = static_cast<unsigned>(v >> (8 * (n - 1 - i))) & 0xFF;
        if (i == 0)
            byte |= prefix << length_shift;
        u8(byte);
    }
}

int read_varint(reader &r, std::uint64_t *out) {
    unsigned first = 0;
    if (!r.peek(&first))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    const std::size_t n = std::size_t{1} << (first >> length_shift);
    const unsigned char *bytes = nullptr;
    if (!r.take(n, &bytes))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    std::uint64_t v = bytes[0] & value_bits;
    for (std::size_t i = 1; i < n; i++)
        v = v << 8 | bytes[i];
    if (varint_len(v) != n)
        return TESSERA_FAIL(PRIVACYPASS_ERR_VARINT);
    *out = v;
    return TESSERA_OK;
}

int read_vector(reader &r, const unsigned char **data, std::size_t *len) {
    std::uint64_t n = 0;
    const int rc = read_varint(r, &n);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (n > r.left() || !r.take(static_cast<std::size_t>(n), data))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    *len = static_cast<std::size_t>(n);
    return TESSERA_OK;
}

} // namespace privacypass_internal

// SPDX-License-Identifier: Apache-2.0
// base64url (RFC 4648 section 5): written with padding, read with or without
// it, refusing anything but the canonical encoding of some bytes. Header
// values are mostly base64 runs, so both directions go by table: the writer
// two characters a lookup, the reader four lookups a group and no branch.
#include <cstdint>
#include <cstring>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char pad = '=';
constexpr unsigned char zero_char = 'A';
constexpr unsigned sextet_bits = 6;
constexpr unsigned low6 = 0x3F;
constexpr unsigned pair_bits = 2 * sextet_bits;
constexpr unsigned low12 = 0xFFF;
constexpr std::size_t group_chars = 4;
constexpr std::size_t group_bytes = 3;
constexpr unsigned byte_bits = 8;
constexpr unsigned low8 = 0xFF;

// The two characters of each twelve bits.
struct pair_table {
    char pair[1u << pair_bits][2];
    constexpr pair_table() : pair() {
        for (unsigned v = 0; v <= low12; v++) {
            pair[v][0] = alphabet[v >> sextet_bits];
            pair[v][1] = alphabet[v & low6];
        }
    }
};
constexpr pair_table pairs;

// Set in a decoded group by a character outside the alphabet: bits above the
// group's 24.
constexpr std::uint32_t outside = 0xFF000000;

// |bits| of a group, its first byte highest, with its bytes in reverse order.
constexpr std::uint32_t first_lowest(std::uint32_t bits) {
    return ((bits >> 16) & low8) | (bits & (low8 << byte_bits)) | ((bits & low8) << 16);
}

// A character's six bits where they land in the three bytes of its group, by
// its place in the group, the group's first byte lowest: a group is then the
// OR of four lookups, which keeps |outside| too.
struct decode_table {
    std::uint32_t at[group_chars][256];
    constexpr decode_table() : at() {
        for (auto &row : at)
            for (std::uint32_t &v : row)
                v = outside;
        for (unsigned i = 0; i < sizeof alphabet - 1; i++)
            for (unsigned k = 0; k < group_chars; k++)
                at[k][static_cast<unsigned char>(alphabet[i])] =
                    first_lowest(i << (sextet_bits * (group_chars - 1 - k)));
    }
};
constexpr decode_table table;

// The group of the four characters at |in|.
std::uint32_t group_at(const unsigned char *in) {
    return table.at[0][in[0]] | table.at[1][in[1]] | table.at[2][in[2]] | table.at[3][in[3]];
}

// The group of the four characters in the low 32 bits of |chars|, the first
// lowest.
std::uint32_t group_of(std::uint64_t chars) {
    return table.at[0][chars & low8] | table.at[1][(chars >> 8) & low8] |
           table.at[2][(chars >> 16) & low8] | table.at[3][(chars >> 24) & low8];
}

// Eight bytes, the first highest, whatever the machine's byte order.
std::uint64_t load_big_endian(const unsigned char *in) {
    return std::uint64_t{in[0]} << 56 | std::uint64_t{in[1]} << 48 | std::uint64_t{in[2]} << 40 |
           std::uint64_t{in[3]} << 32 | std::uint64_t{in[4]} << 24 | std::uint64_t{in[5]} << 16 |
           std::uint64_t{in[6]} << 8 | std::uint64_t{in[7]};
}

// The two characters of the twelve bits of |bits| above its |shift| low bits.
void put_pair(std::uint64_t bits, unsigned shift, unsigned char *out) {
    std::memcpy(out, pairs.pair[(bits >> shift) & low12], 2);
}

// A group's |n| characters (at most four), the first lowest, filled up with
// the character of zero bits.
std::uint64_t load_group(const unsigned char *in, std::size_t n) {
    std::uint64_t chars = 0;
    for (std::size_t k = 0; k < group_chars; k++)
        chars |= std::uint64_t{k < n ? in[k] : zero_char} << (byte_bits * k);
    return chars;
}

// The low |n| bytes of |bytes| at |out|, the lowest first.
void store_bytes(std::uint64_t bytes, std::size_t n, unsigned char *out) {
    for (std::size_t k = 0; k < n; k++)
        out[k] = static_cast<unsigned char>(bytes >> (byte_bits * k));
}

} // namespace

namespace privacypass_internal {

void base64url_encode(const unsigned char *data, std::size_t len, unsigned char *out) {
    // Two groups a turn from eight bytes read, while there are eight.
    constexpr std::size_t load_bytes = 8;
    std::size_t i = 0;
    for (; i + load_bytes <= len; i += 2 * group_bytes) {
        const std::uint64_t v = load_big_endian(data + i);
        put_pair(v, 64 - pair_bits, out);
        put_pair(v, 64 - 2 * pair_bits, out + 2);
        put_pair(v, 64 - 3 * pair_bits, out + 4);
        put_pair(v, 64 - 4 * pair_bits, out + 6);
        out += 2 * group_chars;
    }
    for (; i + group_bytes <= len; i += group_bytes) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        put_pair(v, pair_bits, out);
        put_pair(v, 0, out + 2);
        out += group_chars;
    }
    if (i == len)
        return;
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    const bool two = i + 1 < len;
    if (two)
        v |= std::uint32_t{data[i + 1]} << 8;
    std::memcpy(out, pairs.pair[v >> pair_bits], 2);
    out[2] = two ? static_cast<unsigned char>(alphabet[(v >> sextet_bits) & low6]) : pad;
    out[3] = pad;
}

int base64url_decode(const char *text, std::size_t len, unsigned char *out, std::size_t *out_len) {
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    if (len % group_chars == 0 && len > 0 && in[len - 1] == pad)
        len -= in[len - 2] == pad ? 2 : 1;
    if (len % group_chars == 1)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BASE64);
    // Two groups a turn, then one, then the last two or three characters;
    // one check at the end of what they all set. Every read comes before the
    // write it gives, so |out| may be |text|.
    std::size_t n = 0, i = 0;
    std::uint32_t seen = 0;
    for (; i + 2 * group_chars <= len; i += 2 * group_chars) {
        const std::uint32_t a = group_at(in + i), b = group_at(in + i + group_chars);
        seen |= a | b;
        store_bytes(a | std::uint64_t{b} << (byte_bits * group_bytes), 2 * group_bytes, out + n);
        n += 2 * group_bytes;
    }
    for (; i < len; i += group_chars) {
        const std::size_t chars = len - i < group_chars ? len - i : group_chars;
        const std::uint32_t v = group_of(load_group(in + i, chars));
        seen |= v;
        store_bytes(v, chars - 1, out + n);
        n += chars - 1;
        // The bits a cut group leaves over must be zero, or two texts would
        // give the same bytes.
        if ((v & ~outside) >> (byte_bits * (chars - 1)) != 0)
            return TESSERA_FAIL(PRIVACYPASS_ERR_BASE64);
    }
    if ((seen & outside) != 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BASE64);
    *out_len = n;
    return TESSERA_OK;
}

} // namespace privacypass_internal

// SPDX-License-Identifier: Apache-2.0
// base64url (RFC 4648 section 5): written with padding, read with or without
// it, refusing anything but the canonical encoding of some bytes.
#include <cstdint>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char pad = '=';
constexpr unsigned char invalid = 0xFF;
constexpr unsigned low6 = 0x3F;

struct decode_table {
    unsigned char value[256];
    constexpr decode_table() : value() {
        for (unsigned char &v : value)
            v = invalid;
        for (unsigned i = 0; i < sizeof alphabet - 1; i++)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr decode_table table;

} // namespace

namespace privacypass_internal {

void base64url_encode(const unsigned char *data, std::size_t len, unsigned char *out) {
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        *out++ = static_cast<unsigned char>(alphabet[v >> 18]);
        *out++ = static_cast<unsigned char>(alphabet[(v >> 12) & low6]);
        *out++ = static_cast<unsigned char>(alphabet[(v >> 6) & low6]);
        *out++ = static_cast<unsigned char>(alphabet[v & low6]);
    }
    if (i == len)
        return;
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    const bool two = i + 1 < len;
    if (two)
        v |= std::uint32_t{data[i + 1]} << 8;
    *out++ = static_cast<unsigned char>(alphabet[v >> 18]);
    *out++ = static_cast<unsigned char>(alphabet[(v >> 12) & low6]);
    *out++ = two ? static_cast<unsigned char>(alphabet[(v >> 6) & low6]) : pad;
    *out = pad;
}

int base64url_decode(const char *text, std::size_t len, unsigned char *out, std::size_t *out_len) {
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    if (len % 4 == 0 && len > 0 && in[len - 1] == pad)
        len -= in[len - 2] == pad ? 2 : 1;
    if (len % 4 == 1)
        return TESSERA_FAIL(PRIVACYPASS_ERR_BASE64);
    std::size_t n = 0, i = 0;
    // Whole groups four characters at a time: an invalid one sets the top
    // bit of the OR of the four.
    for (; i + 4 <= len; i += 4) {
        const unsigned a = table.value[in[i]], b = table.value[in[i + 1]],
                       c = table.value[in[i + 2]], d = table.value[in[i + 3]];
        if ((a | b | c | d) & 0x80)
            return TESSERA_FAIL(PRIVACYPASS_ERR_BASE64);
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        out[n] = static_cast<unsigned char>(v >> 16);
        out[n + 1] = static_cast<unsigned char>(v >> 8);
        out[n + 2] = static_cast<unsigned char>(v);
        n += 3;
    }
    // The last two or three characters give one or two bytes; the bits left
    // over must be zero, or two texts would give the same bytes.
    const std::size_t rest = len - i;
    if (rest > 0) {
        const unsigned a = table.value[in[i]], b = table.value[in[i + 1]],
                       c = rest == 3 ? table.value[in[i + 2]] : 0;
        if ((a | b | c) & 0x80)
            return TESSERA_FAIL(PRIVACYPASS_ERR_BASE64);
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
        const std::uint32_t spare = rest == 3 ? v & 0xFF : v & 0xFFFF;
        if (spare != 0)
            return TESSERA_FAIL(PRIVACYPASS_ERR_BASE64);
        out[n++] = static_cast<unsigned char>(v >> 16);
        if (rest == 3)
            out[n++] = static_cast<unsigned char>(v >> 8);
    }
    *out_len = n;
    return TESSERA_OK;
}

} // namespace privacypass_internal

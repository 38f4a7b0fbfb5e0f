// SPDX-License-Identifier: Apache-2.0
// Records in a file: binary, behind a 4-byte length, or one base64url line
// each; never empty, so that a reader's memory stays in proportion to its
// input.
#include <climits>
#include <cstring>

#include "records_impl.hpp"
#include "tessera_impl.hpp"

namespace {

// Frames records for a file and reads them back, either as a 4-byte big-endian length with the
// bytes behind it or as a line of base64url. Both readers step through the input by the caller's
// offset: they return 0 at the end and move the offset only after a record has been read. Binary
// records are handed out in place, while lines are decoded into an output buffer.
// chaum_records_record_size gives the exact size the writer prepares before it fills the buffer.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int bits_per_char = 6;
constexpr unsigned char_mask = 0x3f;

// The inverse of alphabet, to be kept in step with it: 'a' gives 26, its index there. Other
// characters give -1, '=' among them, so padded text is refused.
int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// The characters of the base64url text of |len| bytes, without padding.
tessera::size64 text_len(std::size_t len) {
    // Rounds up to whole characters: 1 byte gives (8 + 5) / 6 = 2, 3 bytes give (24 + 5) / 6 = 4.
    // The length is widened before it is multiplied.
    return (static_cast<tessera::size64>(len) * 8 + bits_per_char - 1) / bits_per_char;
}

void encode(const unsigned char *in, std::size_t len, unsigned char *out) {
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < len; i++) {
        // At most 4 bits wait from earlier bytes, so 12 are in use at most; older ones may shift
        // out at the top, as char_mask drops them anyway.
        buffer = (buffer << 8) | in[i];
        bits += 8;
        while (bits >= bits_per_char) {
            bits -= bits_per_char;
            *out++ = static_cast<unsigned char>(alphabet[(buffer >> bits) & char_mask]);
        }
    }
    // One or two bytes past a group of three leave 2 or 4 bits, which go to the top of a last
    // character with zeros below. The single byte 0xff gives 63, then 3 << 4 = 48: the text "_w".
    if (bits > 0)
        *out = static_cast<unsigned char>(alphabet[(buffer << (bits_per_char - bits)) & char_mask]);
}

// Decodes |len| characters into |out| (len * 6 / 8 bytes). False for a
// character outside the alphabet, a length of 4k + 1 (bits that make no
// byte), or leftover bits that are not zero, so that each record has one text.
bool decode(const unsigned char *in, std::size_t len, unsigned char *out) {
    if (len % 4 == 1)
        return false;
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < len; i++) {
        const int v = value_of(in[i]);
        if (v < 0)
            return false;
        // At most 6 bits wait before a character adds its 6, so the 16-bit mask drops only bits
        // already written out.
        buffer = ((buffer << bits_per_char) | static_cast<unsigned>(v)) & 0xffff;
        bits += bits_per_char;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<unsigned char>(buffer >> bits);
        }
    }
    // After 4k, 4k + 2 or 4k + 3 characters, 0, 4 or 2 bits are left over. "_w" leaves four zero
    // bits and passes; "_x" would give the same byte but leaves 0001 and is refused.
    return (buffer & ((1u << bits) - 1)) == 0;
}

} // namespace

extern "C" {

const char *chaum_records_kind_name(int kind) {
    switch (kind) {
    case CHAUM_RECORDS_REQUESTS:
        return "requests";
    case CHAUM_RECORDS_RESPONSES:
        return "responses";
    case CHAUM_RECORDS_TOKENS:
        return "tokens";
    default:
        return nullptr;
    }
}

int chaum_records_next(const unsigned char *in, size_t in_len, size_t *at,
                       const unsigned char **record, size_t *record_len) {
    // An offset past the end shares the code of a null argument; refusing it keeps in_len - *at
    // from wrapping.
    if (in == nullptr || at == nullptr || record == nullptr || record_len == nullptr ||
        *at > in_len)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (*at == in_len)
        return 0;
    const std::size_t left = in_len - *at;
    if (left < CHAUM_RECORDS_LENGTH_LEN)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    const std::size_t len = tessera::get_be32(in + *at);
    if (len == 0)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    // Compared with what is left behind the prefix rather than added to the offset, so a huge
    // length cannot overflow: with 10 bytes left, 6 is the longest record.
    if (len > left - CHAUM_RECORDS_LENGTH_LEN)
        return TESSERA_FAIL(TESSERA_ERR_TOO_SMALL);
    *record = in + *at + CHAUM_RECORDS_LENGTH_LEN;
    *record_len = len;
    *at += CHAUM_RECORDS_LENGTH_LEN + len;
    return 1;
}

int chaum_records_next_line(const unsigned char *in, size_t in_len, size_t *at, unsigned char **buf,
                            int *len) {
    if (in == nullptr || at == nullptr || buf == nullptr || *at > in_len)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (*at == in_len)
        return 0;
    const unsigned char *line = in + *at;
    const std::size_t left = in_len - *at;
    const void *newline = std::memchr(line, '\n', left);
    std::size_t line_len =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const unsigned char *>(newline) - line)
            : left;
    // Counted before a '\r' is cut off, so the offset still steps over it: "abcd\r\n" consumes 6
    // bytes and decodes 4 characters. The last line may lack its newline.
    const std::size_t consumed = newline != nullptr ? line_len + 1 : line_len;
    if (line_len > 0 && line[line_len - 1] == '\r')
        line_len--;
    // An empty line, or one of 4k + 1 characters, whose last makes no byte.
    if (line_len == 0 || line_len % 4 == 1)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    // Rounds down, as leftover bits make no byte: 6 characters give 36 / 8 = 4 bytes. At least 2
    // characters remain here, so need is never 0.
    const tessera::size64 need = static_cast<tessera::size64>(line_len) * bits_per_char / 8;
    if (!tessera::fits_int(need))
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    // Decoded apart first, so that a refused line leaves the caller's slot as
    // it was.
    unsigned char *decoded =
        static_cast<unsigned char *>(OPENSSL_malloc(static_cast<size_t>(need)));
    if (decoded == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    if (!decode(line, line_len, decoded)) {
        OPENSSL_clear_free(decoded, static_cast<size_t>(need));
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    }
    int spare = 0;
    int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(need));
    if (rc > 0)
        std::memcpy(*buf, decoded, static_cast<size_t>(need));
    // Wiped and freed before rc is judged, so that a failed prepare does not leak the decoded
    // record.
    OPENSSL_clear_free(decoded, static_cast<size_t>(need));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    *at += consumed;
    return static_cast<int>(need);
}

int chaum_records_record_size(size_t record_len, int base64) {
    const tessera::size64 size =
        base64 ? text_len(record_len) + 1
               : CHAUM_RECORDS_LENGTH_LEN + static_cast<tessera::size64>(record_len);
    // record_len is tested on its own too, because the multiplication in text_len can wrap for a
    // huge length and leave a size that looks small.
    if (record_len > INT_MAX || !tessera::fits_int(size))
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    return static_cast<int>(size);
}

int chaum_records_write_record(const unsigned char *record, size_t record_len, int base64,
                               unsigned char **buf, int *len) {
    if (record == nullptr || buf == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (record_len == 0)
        return TESSERA_FAIL(TESSERA_ERR_CORRUPT);
    const int need = chaum_records_record_size(record_len, base64);
    if (need <= 0)
        return TESSERA_FAIL(need);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, need);
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    if (base64) {
        // Fills need - 1 bytes; the last one is kept for the newline.
        encode(record, record_len, *buf);
        (*buf)[need - 1] = '\n';
    } else {
        tessera::put_be32(*buf, static_cast<std::uint32_t>(record_len));
        std::memcpy(*buf + CHAUM_RECORDS_LENGTH_LEN, record, record_len);
    }
    return need;
}

} // extern "C"

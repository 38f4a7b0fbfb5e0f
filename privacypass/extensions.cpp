// SPDX-License-Identifier: Apache-2.0
// Extensions: a 2-byte total length, then extensions each of a 2-byte type
// and its data after a 2-byte length, sorted by type. Under 0xDA7A the whole
// list is the public metadata the issuer signs under.
#include <climits>

#include "privacypass_impl.hpp"
#include "tessera_impl.hpp"

namespace {

using privacypass_internal::reader;

// Writes and reads the length-prefixed extension list, holding both directions to the same order
// of types. Write makes one pass to check and total the list and a second to emit it, so a bad
// list is refused before the buffer is prepared. Parse walks the body once and can fill an array,
// count the entries, or both.
constexpr std::size_t max_list = 0xFFFF;
constexpr std::size_t extension_header = 4;

} // namespace

extern "C" {

int privacypass_extensions_write(const privacypass_extension *list, size_t count,
                                 unsigned char **buf, int *len) {
    // A null list with count 0 is valid and gives the two bytes 00 00.
    if (buf == nullptr || (list == nullptr && count > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    std::size_t body = 0;
    for (std::size_t i = 0; i < count; i++) {
        if (list[i].data == nullptr && list[i].data_len > 0)
            return TESSERA_FAIL(TESSERA_ERR_NULL);
        // The single length is bounded before it enters the sum, so the sum cannot wrap. Equal
        // types are allowed. Data of 3 and 5 bytes gives a body of 7 + 9 = 16 and a result of 18.
        if ((i > 0 && list[i].extension_type < list[i - 1].extension_type) ||
            list[i].data_len > max_list - extension_header ||
            body + extension_header + list[i].data_len > max_list)
            return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
        body += extension_header + list[i].data_len;
    }
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(2 + body));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    privacypass_internal::writer out(*buf);
    out.u16(static_cast<unsigned>(body));
    for (std::size_t i = 0; i < count; i++) {
        out.u16(list[i].extension_type);
        out.u16(static_cast<unsigned>(list[i].data_len));
        out.put(list[i].data, list[i].data_len);
    }
    return static_cast<int>(2 + body);
}

int privacypass_extensions_parse(const unsigned char *in, size_t in_len,
                                 privacypass_extension *list, size_t capacity, size_t *count) {
    if (in == nullptr || count == nullptr || (list == nullptr && capacity > 0))
        return TESSERA_FAIL(TESSERA_ERR_NULL);
    if (in_len > INT_MAX)
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    reader outer(in, in_len);
    unsigned body_len = 0;
    const unsigned char *body = nullptr;
    if (!outer.u16(&body_len) || !outer.take(body_len, &body))
        return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
    if (outer.left() > 0)
        return TESSERA_FAIL(PRIVACYPASS_ERR_EXTENDED);
    // This reader ends with the body, so an extension whose length runs past it is reported as
    // cut.
    reader r(body, body_len);
    std::size_t n = 0;
    unsigned last_type = 0;
    while (r.left() > 0) {
        unsigned type = 0, data_len = 0;
        const unsigned char *data = nullptr;
        if (!r.u16(&type) || !r.u16(&data_len) || !r.take(data_len, &data))
            return TESSERA_FAIL(PRIVACYPASS_ERR_CUT);
        if (n > 0 && type < last_type)
            return TESSERA_FAIL(PRIVACYPASS_ERR_FIELD);
        // Entries beyond capacity are checked and counted but not stored: three extensions with
        // capacity 2 store two and report 3. Callers must compare count with capacity before
        // reading the list.
        if (n < capacity)
            list[n] = {static_cast<uint16_t>(type), data, data_len};
        last_type = type;
        n++;
    }
    *count = n;
    return static_cast<int>(in_len);
}

} // extern "C"

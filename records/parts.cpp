// SPDX-License-Identifier: Apache-2.0
// Parts: the length-prefixed pieces of a header record and of a blind RSA
// token record.
#include <climits>
#include <cstring>

#include "records_impl.hpp"
#include "tessera_impl.hpp"

namespace records_internal {

// Splits a record into exactly as many length-prefixed parts as the caller's span has places, and
// joins parts into such a record. Splitting copies nothing: the views point into the input, bytes
// left after the last part make it fail, and some views may already be set when it does. Joining
// sums the whole size first, so the buffer is prepared once.
bool split_parts(const unsigned char *in, std::size_t len, std::span<view> out) {
    std::size_t at = 0;
    for (view &part : out) {
        if (len - at < CHAUM_RECORDS_LENGTH_LEN)
            return false;
        const std::size_t part_len = tessera::get_be32(in + at);
        at += CHAUM_RECORDS_LENGTH_LEN;
        if (part_len > len - at)
            return false;
        part = {in + at, part_len};
        at += part_len;
    }
    return at == len;
}

int join_parts(std::span<const view> parts, unsigned char **buf, int *len) {
    tessera::size64 need = 0;
    for (const view &part : parts) {
        // Bounds each part before it is added, so its length also fits the 4-byte prefix.
        if (part.len > INT_MAX)
            return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
        need += CHAUM_RECORDS_LENGTH_LEN + static_cast<tessera::size64>(part.len);
    }
    if (!tessera::fits_int(need))
        return TESSERA_FAIL(TESSERA_ERR_TOO_LARGE);
    int spare = 0;
    const int rc = tessera_buffer_prepare(buf, &len, &spare, static_cast<int>(need));
    if (rc <= 0)
        return TESSERA_FAIL(rc);
    unsigned char *out = *buf;
    for (const view &part : parts) {
        tessera::put_be32(out, static_cast<std::uint32_t>(part.len));
        out += CHAUM_RECORDS_LENGTH_LEN;
        // An empty part may have a null pointer, which memcpy must not get; its zero length is
        // written all the same.
        if (part.len > 0)
            std::memcpy(out, part.data, part.len);
        out += part.len;
    }
    return static_cast<int>(need);
}

} // namespace records_internal

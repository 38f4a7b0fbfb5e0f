// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the core's and the schemes' sources; not installed.
#ifndef TESSERA_IMPL_HPP
#define TESSERA_IMPL_HPP

#include <climits>
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>

#include "owners.hpp"
#include "tessera.h"

// Records the caller's site as a failure and yields |code|, so that a failure
// site reads `return TESSERA_FAIL(TESSERA_ERR_NULL);` on its own line.
#define TESSERA_FAIL(code) (tessera_set_error(__FILE__, __LINE__), (code))

// The current source location as a tessera::site.
#define TESSERA_HERE (::tessera::site{__FILE__, __LINE__})

namespace tessera {

// A caller's source location, for helpers that record a failure as their
// caller's own: the location then names the operation, not the helper.
struct site {
    const char *file;
    int line;
};

// Records |where| as a failure and yields |code|.
inline int fail_at(site where, int code) {
    tessera_set_error(where.file, where.line);
    return code;
}

inline void put_be16(unsigned char *out, unsigned v) {
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
}

inline void put_be32(unsigned char *out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

inline unsigned get_be16(const unsigned char *in) {
    return (static_cast<unsigned>(in[0]) << 8) | in[1];
}

inline std::uint32_t get_be32(const unsigned char *in) {
    return (static_cast<std::uint32_t>(in[0]) << 24) | (static_cast<std::uint32_t>(in[1]) << 16) |
           (static_cast<std::uint32_t>(in[2]) << 8) | in[3];
}

// Sizes are computed in this type, which no sum of an int's worth of int-sized
// parts overflows, and refused with TESSERA_ERR_TOO_LARGE when they do not fit
// the int that results are returned in.
using size64 = std::int64_t;

inline bool fits_int(size64 size) {
    return size >= 0 && size <= INT_MAX;
}

// Draws |r| uniformly from 1 to |bound| - 1 from the dependency's generator for
// secrets (blinding factors), which is kept apart from the one for public
// values. Returns TESSERA_OK, TESSERA_ERR_NULL, TESSERA_ERR_TOO_SMALL (a bound
// of 1) or TESSERA_ERR_RNG (also for a bound that is not positive).
int random_secret_below(BIGNUM *r, const BIGNUM *bound);

// Stands for "the caller vouches for the input length" in the plain readers.
inline constexpr std::size_t unbounded = SIZE_MAX;

} // namespace tessera

#endif

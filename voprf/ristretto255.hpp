// SPDX-License-Identifier: Apache-2.0
// ristretto255's decoded points on libdecaf, whose 255-bit group is
// ristretto255 (RFC 9496), and the sums of public multiples its back end
// computes over them; private to the module.
#ifndef VOPRF_RISTRETTO255_HPP
#define VOPRF_RISTRETTO255_HPP

#include <cstddef>

#include <decaf/decaf/point_255.h>

#include "voprf_impl.hpp"

struct voprf_internal::ristretto_point {
    decaf_255_point_t p;
};

namespace voprf_internal {

// A new decaf point in the dependency's memory, or NULL.
ristretto_point *new_ristretto_point();

// One term of a sum of public multiples: a scalar below the order in its
// little-endian bytes and its point.
struct ristretto_term {
    const unsigned char *scalar;
    const decaf_255_point_s *point;
};

// The sum of the terms' multiples into |out|, in variable time: Straus's
// interleaved method over signed odd digits, one doubling chain shared by
// the terms, in chunks that bound its tables. TESSERA_OK or
// TESSERA_ERR_NOMEM.
int ristretto255_multi_mul(const ristretto_term *terms, std::size_t n, decaf_255_point_t out);

} // namespace voprf_internal

#endif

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

// Several sums of public multiples of the same few points, in variable
// time: out[j] = the sum over i < n of scalars[j * n + i] * points[i], for j
// < outputs. Yao's method: each point's multiples by powers of 2^5 made
// once for all the sums, so that the sums share their doublings; worth it
// where the sums outnumber the points. TESSERA_OK or TESSERA_ERR_NOMEM.
int ristretto255_shared_sums(const unsigned char *const *scalars,
                             const decaf_255_point_s *const *points, std::size_t n,
                             decaf_255_point_s *const *out, std::size_t outputs);

} // namespace voprf_internal

#endif

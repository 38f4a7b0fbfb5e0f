// SPDX-License-Identifier: Apache-2.0
// The groups' baselines of the benchmark program: a constant-time
// multiplication by a secret scalar on every candidate library of each
// group, the fastest of them by timing, and that multiplication with a hash
// to the group, against which the OPRF module's and the private Privacy
// Pass types' steps are paired.
#ifndef CHAUM_BENCH_GROUP_BASELINES_HPP
#define CHAUM_BENCH_GROUP_BASELINES_HPP

#include <memory>

#include "voprf_support.hpp"

namespace chaum_bench {

// The libraries a multiplication may run on.
enum class library { openssl, nettle, libsodium, libdecaf };

// One constant-time multiplication of a fixed point by a fixed secret
// scalar, on one library.
class multiplication {
  public:
    virtual ~multiplication() = default;
    virtual bool operator()() = 0;
};

// The candidate of |lib| on the group of |suite| (a VOPRF_SUITE_* value), or
// NULL where the library lacks the group.
std::unique_ptr<multiplication> candidate(library lib, int suite);

// The fastest candidate on |suite|'s group, by the median of a few hundred
// timed calls each, chosen once per process.
library fastest_library(int suite);

// The fastest multiplication on |suite|'s group, |times| calls per step.
class fastest_mul {
  public:
    fastest_mul(int suite, int times);
    bool operator()();

  private:
    std::unique_ptr<multiplication> m_;
    int times_;
};

// The fastest multiplication and the library's hash of |input| to the
// group: what a direct evaluation cannot do without.
class fastest_mul_hash {
  public:
    fastest_mul_hash(int suite, const voprf_test::bytes &input);
    bool operator()();

  private:
    fastest_mul mul_;
    voprf_test::ctx_ptr ctx_;
    voprf_test::bytes input_;
};

} // namespace chaum_bench

#endif

// SPDX-License-Identifier: Apache-2.0
// What every harness shares: a check that stops the run with a message, and
// the test support's parties and failure record.
#ifndef CHAUM_FUZZ_HARNESS_HPP
#define CHAUM_FUZZ_HARNESS_HPP

#include <cstdio>
#include <cstdlib>

#include "chaum.h"
#include "owners.hpp"
#include "support/parties.hpp"
#include "support/record.hpp"

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::fail(#cond, __FILE__, __LINE__);                                               \
    } while (0)

// A negative result, and only a negative result, leaves a recorded location.
#define FUZZ_CHECK_LOCATION(rc) FUZZ_CHECK(((rc) < 0) == ::test_support::location_recorded())

#endif

// What every harness shares: a check that stops the run with a message and
// the first-error record handled per call.
#ifndef CHAUM_FUZZ_HARNESS_HPP
#define CHAUM_FUZZ_HARNESS_HPP

#include <cstdio>
#include <cstdlib>

#include "chaum.h"
#include "object_owner.hpp"

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

// Clears the process-wide record so that each call's own recording shows.
inline void forget_location() {
    tessera_err_file = nullptr;
    tessera_err_line = 0;
}

inline bool location_recorded() {
    return tessera_err_file != nullptr && tessera_err_line > 0;
}

using chaum_test_support::buffer_ptr;
using chaum_test_support::loaded_object;
using chaum_test_support::new_object;
using chaum_test_support::object_ptr;

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::fail(#cond, __FILE__, __LINE__);                                               \
    } while (0)

// A negative result, and only a negative result, leaves a recorded location.
#define FUZZ_CHECK_LOCATION(rc) FUZZ_CHECK(((rc) < 0) == ::fuzz::location_recorded())

#endif

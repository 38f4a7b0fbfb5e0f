// SPDX-License-Identifier: Apache-2.0
// The support library's own checks: a set-up step that fails aborts the test
// with a line on standard error, so that no test measures a broken set-up.
#ifndef TEST_SUPPORT_REQUIRE_HPP
#define TEST_SUPPORT_REQUIRE_HPP

#include <cstdio>
#include <cstdlib>

namespace test_support {

[[noreturn]] inline void set_up_failed(const char *what) {
    std::fprintf(stderr, "test set-up: %s failed\n", what);
    std::abort();
}

inline void require(bool ok, const char *what) {
    if (!ok)
        set_up_failed(what);
}

} // namespace test_support

#endif

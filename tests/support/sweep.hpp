// SPDX-License-Identifier: Apache-2.0
// The loop of an allocation-failure sweep, for the GoogleTest programs that
// run under the allocation tracker (alloc_tracker.hpp): header only, since the
// support library itself has no GoogleTest in it.
#ifndef TEST_SUPPORT_SWEEP_HPP
#define TEST_SUPPORT_SWEEP_HPP

#include <cstddef>
#include <cstdio>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "support/alloc_tracker.hpp"

namespace test_support {

// Calls |attempt(n)| for n = 1, 2, ...: one run of the operation with its
// n-th allocation armed to fail (arm and disarm are the attempt's own), which
// returns whether that allocation was reached. After each run every block
// must be released again. Stops at the first run that reaches no armed
// allocation, adds the points failed to *total and returns them; stops early,
// returning n, once the test has failed.
template <class Attempt>
long sweep_points(Attempt &&attempt, long *total) {
    for (long n = 1;; n++) {
        const std::size_t live_before = alloc_tracker::get().live_count();
        const bool fired = attempt(n);
        ERR_clear_error();
        EXPECT_EQ(alloc_tracker::get().live_count(), live_before)
            << "blocks not released after allocation " << n << " failed at " << fired_site();
        if (!fired) {
            *total += n - 1;
            std::printf("%s: %ld allocation points\n",
                        ::testing::UnitTest::GetInstance()->current_test_info()->name(), n - 1);
            return n - 1;
        }
        if (::testing::Test::HasFailure())
            return n;
    }
}

} // namespace test_support

#endif

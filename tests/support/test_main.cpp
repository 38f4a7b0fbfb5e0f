// SPDX-License-Identifier: Apache-2.0
// The main of every GoogleTest suite: each test starts with no failure
// recorded and the trace off, whether it runs in a process of its own (as
// under ctest) or after others in one run of the program.
#include <gtest/gtest.h>

#include "support/record.hpp"
#include "tessera.h"

namespace {

class fresh_record : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        test_support::clear_location();
        tessera_verbose = 0;
    }
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_record);
    return RUN_ALL_TESTS();
}

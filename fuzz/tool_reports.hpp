// SPDX-License-Identifier: Apache-2.0
// The harnesses of chaum-token's readers: every refusal prints an error line,
// which a run of millions of inputs does not need; the fuzzer's own reports
// still go to stderr.
#ifndef CHAUM_FUZZ_TOOL_REPORTS_HPP
#define CHAUM_FUZZ_TOOL_REPORTS_HPP

#include <cstdio>

#include "status.hpp"

namespace fuzz {

// Sends the tool's error lines to /dev/null; 0, or 1 when it cannot.
inline int quiet_tool_reports() {
    std::FILE *nowhere = std::fopen("/dev/null", "w");
    if (nowhere == nullptr)
        return 1;
    chaum_token::report_to(nowhere);
    return 0;
}

} // namespace fuzz

#endif

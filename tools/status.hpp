// SPDX-License-Identifier: Apache-2.0
// The error line every failure of chaum-token prints.
#ifndef CHAUM_TOKEN_STATUS_HPP
#define CHAUM_TOKEN_STATUS_HPP

#include <cstdio>
#include <string>
#include <string_view>

#include "verdict.hpp"

namespace chaum_token {

// Prints "chaum-token: WHERE: WHAT[: WHY]" on stderr and returns |code|.
status report(status code, std::string_view where, std::string_view what,
              std::string_view why = {});

// Prints "chaum-token: WHERE: warning: WHAT[: WHY]" on stderr: something the
// command goes on despite, with its exit status unchanged.
void warn(std::string_view where, std::string_view what, std::string_view why = {});

// Sends the error lines to |stream| instead of stderr, before any thread
// starts: a harness that reads hostile bytes by the million needs none.
void report_to(std::FILE *stream);

// How a path reads in messages: "-" is standard input.
std::string describe(const std::string &path);

} // namespace chaum_token

#endif

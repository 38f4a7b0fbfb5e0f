// The error line every failure of chaum-token prints.
#ifndef CHAUM_TOKEN_STATUS_HPP
#define CHAUM_TOKEN_STATUS_HPP

#include <string>
#include <string_view>

#include "verdict.hpp"

namespace chaum_token {

// Prints "chaum-token: WHERE: WHAT[: WHY]" on stderr and returns |code|.
status report(status code, std::string_view where, std::string_view what,
              std::string_view why = {});

// How a path reads in messages: "-" is standard input.
std::string describe(const std::string &path);

} // namespace chaum_token

#endif

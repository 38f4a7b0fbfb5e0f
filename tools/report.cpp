// SPDX-License-Identifier: Apache-2.0
// The one line on stderr that every failure prints, and a warning's line.
#include <cstdio>

#include "status.hpp"

namespace chaum_token {
namespace {

// Null stands for stderr, so reports work before the first report_to call, and report_to(nullptr)
// goes back to stderr.
std::FILE *report_stream = nullptr;

// Builds the whole line first and hands it to one fputs call. An empty |why| leaves out its colon
// as well.
void print_line(std::string_view where, std::string_view label, std::string_view what,
                std::string_view why) {
    std::string line = "chaum-token: ";
    line.append(where).append(": ").append(label).append(what);
    if (!why.empty())
        line.append(": ").append(why);
    line += '\n';
    std::fputs(line.c_str(), report_stream != nullptr ? report_stream : stderr);
}

} // namespace

void report_to(std::FILE *stream) {
    report_stream = stream;
}

// Returns |code| unchanged, so a caller can print and fail in one return statement; status::ok
// prints too, as redeem's --verbose lines need.
status report(status code, std::string_view where, std::string_view what, std::string_view why) {
    print_line(where, "", what, why);
    return code;
}

void warn(std::string_view where, std::string_view what, std::string_view why) {
    print_line(where, "warning: ", what, why);
}

std::string describe(const std::string &path) {
    return path == "-" ? std::string("standard input") : path;
}

} // namespace chaum_token

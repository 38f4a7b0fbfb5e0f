// SPDX-License-Identifier: Apache-2.0
// The one line on stderr that every failure prints.
#include <cstdio>

#include "status.hpp"

namespace chaum_token {
namespace {

// Null stands for stderr, so report_to(nullptr) restores the default.
std::FILE *report_stream = nullptr;

} // namespace

void report_to(std::FILE *stream) {
    report_stream = stream;
}

// Returns |code| unchanged, so that a caller can print and return in one statement. An empty |why|
// leaves out its colon too: "chaum-token: a.bin: holds no records".
status report(status code, std::string_view where, std::string_view what, std::string_view why) {
    std::string line = "chaum-token: ";
    line.append(where).append(": ").append(what);
    if (!why.empty())
        line.append(": ").append(why);
    line += '\n';
    std::fputs(line.c_str(), report_stream != nullptr ? report_stream : stderr);
    return code;
}

std::string describe(const std::string &path) {
    return path == "-" ? std::string("standard input") : path;
}

} // namespace chaum_token

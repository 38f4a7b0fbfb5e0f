// SPDX-License-Identifier: Apache-2.0
// The exposition parsed line by line.
#include "exposition.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "http_client.hpp"

namespace chaum_test {

namespace {

// Parses a metrics page strictly, so that a malformed line fails the running test instead of being
// passed over. scrape fetches the page and hands its body to parse_exposition, which skips
// well-formed comments and checks names with metric_name; sample then looks up one series in the
// resulting map.
bool metric_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':')
            return false;
    return true;
}

// Whether |line| is "# HELP name text" or "# TYPE name type".
bool comment_line(std::string_view line) {
    if (line.substr(0, 7) != "# HELP " && line.substr(0, 7) != "# TYPE ")
        return false;
    // The name starts at 7, after "# TYPE ": in "# TYPE up gauge" it ends at 9. Other comments do
    // not pass and are then judged as samples.
    const std::size_t space = line.find(' ', 7);
    return space != std::string_view::npos && metric_name(line.substr(7, space - 7)) &&
           space + 1 < line.size();
}

} // namespace

std::map<std::string, double> parse_exposition(const std::string &text) {
    std::map<std::string, double> samples;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (comment_line(line))
            continue;
        // The last space is the one before the value, since label values may hold spaces. A
        // timestamp after the value is thus refused.
        const std::size_t space = line.rfind(' ');
        const std::size_t brace = line.find('{');
        const std::string key = line.substr(0, space);
        const std::string name = key.substr(0, brace);
        const bool labels_ok = brace == std::string::npos || key.back() == '}';
        char *end = nullptr;
        const double value =
            space == std::string::npos ? 0 : std::strtod(line.c_str() + space + 1, &end);
        // strtod must use at least one character and stop at the end of the line, so "up 3x"
        // fails.
        if (space == std::string::npos || !metric_name(name) || !labels_ok || end == nullptr ||
            *end != '\0' || end == line.c_str() + space + 1) {
            ADD_FAILURE() << "not an exposition line: " << line;
            continue;
        }
        samples[key] = value;
    }
    return samples;
}

std::map<std::string, double> scrape(const std::string &address) {
    const auto answer = fetch(address, get_request("/metrics"));
    if (!answer || answer->status != 200) {
        ADD_FAILURE() << "no metrics at " << address;
        return {};
    }
    return parse_exposition(answer->body);
}

double sample(const std::map<std::string, double> &samples, const std::string &key) {
    // A misspelt key also reads as 0, just like a missing series.
    const auto found = samples.find(key);
    return found == samples.end() ? 0 : found->second;
}

} // namespace chaum_test

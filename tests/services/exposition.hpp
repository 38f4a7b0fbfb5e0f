// SPDX-License-Identifier: Apache-2.0
// The Prometheus text exposition as a scraper reads it, for the tests of
// the daemons' metrics.
#ifndef CHAUM_TEST_SERVICES_EXPOSITION_HPP
#define CHAUM_TEST_SERVICES_EXPOSITION_HPP

#include <map>
#include <string>

namespace chaum_test {

// parse_exposition gives the samples of an exposition, keyed by name and
// labels as written; it fails the test on any line that is neither a
// comment nor "name{labels} value".
std::map<std::string, double> parse_exposition(const std::string &text);

// scrape fetches GET /metrics at |address| and parses it; empty when there
// is no answer (a test failure).
std::map<std::string, double> scrape(const std::string &address);

// sample gives the value of |key| in |samples|, or 0 for a series not yet
// made.
double sample(const std::map<std::string, double> &samples, const std::string &key);

} // namespace chaum_test

#endif

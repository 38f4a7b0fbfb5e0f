// SPDX-License-Identifier: Apache-2.0
#include "summary.hpp"

#include <cstdio>

namespace chaum_token {
namespace {

// The words for each outcome after the one that passed, in order of status.
constexpr const char *refusal_words[] = {"invalid", "already spent", "malformed", "unavailable",
                                         "failed"};

} // namespace

batch_summary::batch_summary(std::string path, std::string noun, std::string passed,
                             std::size_t total, verbosity how)
    : path_(describe(path)), noun_(std::move(noun)), passed_(std::move(passed)), total_(total),
      how_(how) {}

// Gives the index into counts_: 0 for a pass, and s for the outcome worded refusal_words[s - 1]. A
// new slot therefore needs a new word and a larger outcomes. Codes with no case of their own end
// up in 5, "failed".
std::size_t batch_summary::slot(status s) {
    switch (s) {
    case status::ok:
        return 0;
    case status::invalid:
        return 1;
    case status::spent:
        return 2;
    case status::data:
    case status::usage:
    case status::no_input:
        return 3;
    case status::unavailable:
        return 4;
    case status::software:
    case status::io_error:
        break;
    }
    return 5;
}

void batch_summary::add(std::size_t index, const verdict &v) {
    counts_[slot(v.code)]++;
    if (v.code == status::ok) {
        if (how_.verbose)
            report(v.code, path_, "record " + std::to_string(index + 1), passed_);
        return;
    }
    // Qualified because the member worst() hides the free function of that name.
    worst_ = chaum_token::worst(worst_, v.code);
    // The increment stands on the left of the || so that each refusal is counted, printed or not.
    // Values 0 to 9 are named; the eleventh refusal needs --verbose.
    if (refused_++ < named_refusals || how_.verbose)
        report(v.code, path_, "record " + std::to_string(index + 1), v.why);
}

status batch_summary::finish() {
    // With 13 refusals this says "and 3 more". It is printed under --quiet too, which drops just
    // the summary line below.
    if (!how_.verbose && refused_ > named_refusals)
        std::fprintf(stderr, "chaum-token: %s: \u2026 and %zu more\n", path_.c_str(),
                     refused_ - named_refusals);
    if (total_ <= 1 || how_.quiet)
        return worst_;
    std::string line = "chaum-token: " + path_ + ": " + std::to_string(total_) + " " + noun_ +
                       ": " + std::to_string(counts_[0]) + " " + passed_;
    std::size_t decided = counts_[0];
    // Outcomes with no records are left out. For 5 tokens with 3 valid and 1 malformed, the line
    // ends "3 valid, 1 malformed, 1 undecided".
    for (std::size_t s = 1; s < outcomes; s++) {
        decided += counts_[s];
        if (counts_[s] > 0)
            line += ", " + std::to_string(counts_[s]) + " " + refusal_words[s - 1];
    }
    // A batch that stopped part way leaves its last records undecided.
    if (decided < total_)
        line += ", " + std::to_string(total_ - decided) + " undecided";
    line += '\n';
    std::fputs(line.c_str(), stderr);
    return worst_;
}

} // namespace chaum_token

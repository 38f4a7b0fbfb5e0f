// SPDX-License-Identifier: Apache-2.0
// What a batch says about its records on stderr: a line for each of the
// first refused records (with --verbose, a line for every record, passed
// ones too), then how many more there were, then one summary line of the
// counts by outcome, which --quiet leaves out along with the progress bar.
#ifndef CHAUM_TOKEN_SUMMARY_HPP
#define CHAUM_TOKEN_SUMMARY_HPP

#include <array>
#include <cstddef>
#include <string>

#include "status.hpp"

namespace chaum_token {

// How much a batch prints.
struct verbosity {
    bool quiet = false;
    bool verbose = false;
};

// The refused records a batch names one by one without --verbose.
inline constexpr std::size_t named_refusals = 10;

class batch_summary {
  public:
    // A batch of |total| records of the file |path| ("-": standard input),
    // called |noun| ("tokens") in the summary, whose records that pass are
    // |passed| ("accepted").
    batch_summary(std::string path, std::string noun, std::string passed, std::size_t total,
                  verbosity how);

    // Counts the verdict of record |index| and names a refused one, or with
    // --verbose any one.
    void add(std::size_t index, const verdict &v);

    // Ends the batch: the count of refusals not named and, for a batch of
    // more than one record, the summary line. Returns the worst status.
    status finish();

    status worst() const {
        return worst_;
    }

  private:
    static constexpr std::size_t outcomes = 6;
    static std::size_t slot(status s);

    std::string path_, noun_, passed_;
    std::size_t total_;
    verbosity how_;
    std::array<std::size_t, outcomes> counts_{};
    std::size_t refused_ = 0;
    status worst_ = status::ok;
};

} // namespace chaum_token

#endif

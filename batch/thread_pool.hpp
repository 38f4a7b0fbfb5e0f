// SPDX-License-Identifier: Apache-2.0
// Work spread over the cores, with a progress bar for large batches.
#ifndef CHAUM_TOKEN_THREAD_POOL_HPP
#define CHAUM_TOKEN_THREAD_POOL_HPP

#include <cstddef>
#include <functional>

namespace chaum_token {

// The most threads --threads takes.
inline constexpr unsigned max_threads = 1024;

// The number of threads "all cores" means here: the cores this process may
// run on.
unsigned all_cores();

// Runs |work| for every index below |count| on |threads| threads (all cores
// for 0), showing a progress bar labelled |label| on a terminal's stderr for
// large batches unless |quiet|.
void for_each_index(std::size_t count, unsigned threads, const char *label, bool quiet,
                    const std::function<void(std::size_t)> &work);

} // namespace chaum_token

#endif

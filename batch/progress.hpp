// SPDX-License-Identifier: Apache-2.0
// The progress bar of a large batch on a terminal's stderr.
#ifndef CHAUM_TOKEN_PROGRESS_HPP
#define CHAUM_TOKEN_PROGRESS_HPP

#include <cstddef>

namespace chaum_token {

// Whether a batch of |total| records shows a bar: on a terminal, for 256
// records or more, unless |quiet|.
bool shows_progress(std::size_t total, bool quiet);

// Draws the bar labelled |label| at |done| of |total|, and clears it.
void draw_progress(const char *label, std::size_t done, std::size_t total);
void clear_progress();

// The same, drawn only when shows_progress says so.
void show_progress(const char *label, std::size_t done, std::size_t total, bool quiet);
void end_progress(std::size_t total, bool quiet);

} // namespace chaum_token

#endif

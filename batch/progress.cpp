// SPDX-License-Identifier: Apache-2.0
#include "progress.hpp"

#include <cstdio>

#include <unistd.h>

namespace chaum_token {
namespace {

// Batches smaller than this finish before a bar would be worth drawing.
constexpr std::size_t progress_threshold = 256;
// The hash string in draw_progress must hold at least this many characters, since a precision can
// only shorten it.
constexpr int progress_width = 30;

} // namespace

bool shows_progress(std::size_t total, bool quiet) {
    return !quiet && total >= progress_threshold && isatty(STDERR_FILENO) == 1;
}

void draw_progress(const char *label, std::size_t done, std::size_t total) {
    // Multiplying before dividing keeps the fraction: 64 of 256 gives 30 * 64 / 256 = 7 cells.
    // |total| must not be zero, which show_progress ensures through the threshold.
    const int filled = static_cast<int>(progress_width * done / total);
    std::fprintf(stderr, "\r%s [%.*s%*s] %zu/%zu", label, filled, "##############################",
                 progress_width - filled, "", done, total);
    std::fflush(stderr);
}

void clear_progress() {
    // Returns to column 0 and erases to the end of the line, so later output starts clean.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

void show_progress(const char *label, std::size_t done, std::size_t total, bool quiet) {
    if (shows_progress(total, quiet))
        draw_progress(label, done, total);
}

void end_progress(std::size_t total, bool quiet) {
    if (shows_progress(total, quiet))
        clear_progress();
}

} // namespace chaum_token

// SPDX-License-Identifier: Apache-2.0
#include "thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sched.h>

#include "progress.hpp"

namespace chaum_token {
namespace {

constexpr auto progress_period = std::chrono::milliseconds(100);

} // namespace

unsigned all_cores() {
    // A container or taskset may limit the cores below the machine's.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

void for_each_index(std::size_t count, unsigned threads, const char *label, bool quiet,
                    const std::function<void(std::size_t)> &work) {
    if (count == 0)
        return;
    const std::size_t workers = std::min<std::size_t>(threads == 0 ? all_cores() : threads, count);
    const bool show = shows_progress(count, quiet);
    std::atomic<std::size_t> next{0}, done{0};
    const auto run = [&] {
        for (std::size_t i; (i = next++) < count; done++)
            work(i);
    };
    // The calling thread only waits: working beside threads it has just
    // made, it would share its core with the first of them until the
    // scheduler moves one away, which on two cores halves a short batch.
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < workers; t++)
        pool.emplace_back(run);
    if (show) {
        // Drawn once at least, however soon the work is done.
        draw_progress(label, done, count);
        while (done < count) {
            std::this_thread::sleep_for(progress_period);
            draw_progress(label, done, count);
        }
        clear_progress();
    }
    for (std::thread &t : pool)
        t.join();
}

} // namespace chaum_token

// SPDX-License-Identifier: Apache-2.0
#include "support/alloc_tracker.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

namespace test_support {

// Stands in for OpenSSL's malloc, realloc and free, passing requests to the C heap while recording
// each live block's requested size in a map. An atomic countdown, set by fail_nth, is consulted
// before a block is allocated and picks the one that fails. The mutex guards the map and the
// failed site, while the countdown is changed without it. install() has to run before OpenSSL
// allocates, or its hooks are refused.
std::atomic<bool> alloc_tracker::installed_{false};

bool alloc_tracker::install() {
    get();
    if (CRYPTO_set_mem_functions(on_malloc, on_realloc, on_free) == 1)
        installed_ = true;
    return installed_;
}

bool alloc_tracker::installed() {
    return installed_;
}

alloc_tracker &alloc_tracker::get() {
    // Never destroyed: the dependency frees memory at exit.
    static alloc_tracker *tracker = new alloc_tracker;
    return *tracker;
}

void alloc_tracker::fail_nth(long nth) {
    countdown_.store(nth);
}

bool alloc_tracker::failure_pending() const {
    return countdown_.load() > 0;
}

std::string alloc_tracker::failed_site() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_site_;
}

std::size_t alloc_tracker::live_count() {
    std::lock_guard<std::mutex> hold(lock_);
    return live_.size();
}

bool alloc_tracker::is_live(const void *p) {
    std::lock_guard<std::mutex> hold(lock_);
    return live_.count(p) != 0;
}

long alloc_tracker::size_of(const void *p) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = live_.find(p);
    return found == live_.end() ? -1 : static_cast<long>(found->second);
}

void *alloc_tracker::on_malloc(std::size_t n, const char *file, int line) {
    alloc_tracker &t = get();
    if (t.should_fail(file, line))
        return nullptr;
    // A request for 0 bytes still gets a real block, so null means failure only; the map records
    // the size as 0.
    void *p = std::malloc(n > 0 ? n : 1);
    t.add(p, n);
    return p;
}

void *alloc_tracker::on_realloc(void *old, std::size_t n, const char *file, int line) {
    if (old == nullptr)
        return on_malloc(n, file, line);
    if (n == 0) {
        on_free(old, file, line);
        return nullptr;
    }
    // A fresh block and a copy, so that the tracker never sees a moved block.
    const long old_size = get().size_of(old);
    void *p = on_malloc(n, file, line);
    // On failure the old block stays allocated and tracked, as realloc's callers expect.
    if (p == nullptr)
        return nullptr;
    if (old_size > 0)
        std::memcpy(p, old, std::min(n, static_cast<std::size_t>(old_size)));
    on_free(old, file, line);
    return p;
}

void alloc_tracker::on_free(void *p, const char *, int) {
    if (p == nullptr)
        return;
    get().remove(p);
    // The entry goes before the block does: once freed, the address could be handed to another
    // thread, whose new entry remove() would then erase.
    std::free(p);
}

bool alloc_tracker::should_fail(const char *file, int line) {
    long left = countdown_.load();
    while (left > 0) {
        // A failed exchange reloads left, so the loop retries with the current count. After
        // fail_nth(3), two allocations take it from 3 to 1 and succeed; the third takes it to 0
        // and fails.
        if (!countdown_.compare_exchange_weak(left, left - 1))
            continue;
        if (left != 1)
            return false;
        std::lock_guard<std::mutex> hold(lock_);
        failed_site_ = std::string(file != nullptr ? file : "?") + ":" + std::to_string(line);
        return true;
    }
    return false;
}

void alloc_tracker::add(void *p, std::size_t n) {
    if (p == nullptr)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    live_[p] = n;
}

void alloc_tracker::remove(void *p) {
    std::lock_guard<std::mutex> hold(lock_);
    live_.erase(p);
}

void prime_error_state() {
    // The failed allocation raises an error, which makes OpenSSL set up this thread's error state;
    // the countdown is already 0 by then, so that setup succeeds.
    with_failing_allocation(1, [] { BN_free(BN_new()); });
    // An error with text keeps a buffer in its slot of the queue for the
    // next one there; a failed fetch raises such errors. Every slot gets
    // its buffer now, long enough for the dependency's texts.
    constexpr int slots = 2 * ERR_NUM_ERRORS;
    // The queue is a ring of ERR_NUM_ERRORS slots, so this goes round it twice.
    for (int i = 0; i < slots; i++)
        ERR_raise_data(ERR_LIB_USER, ERR_R_INTERNAL_ERROR, "%s",
                       "priming the error queue: a text of some length, as fetches give");
    ERR_clear_error();
}

} // namespace test_support

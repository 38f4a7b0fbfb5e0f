// SPDX-License-Identifier: Apache-2.0
// The dependency's allocator replaced by one that tracks every block
// (OPENSSL_malloc and everything the dependency allocates) and can make one
// chosen allocation fail: for leak counts, exact sizes and failure injection.
#ifndef TEST_SUPPORT_ALLOC_TRACKER_HPP
#define TEST_SUPPORT_ALLOC_TRACKER_HPP

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include <openssl/err.h>

namespace test_support {

class alloc_tracker {
  public:
    // Makes the tracker the dependency's allocator. It must come before the
    // dependency's first allocation (in main, or in a static initialiser of
    // the test program); returns false when it came too late.
    static bool install();
    // Whether install() has succeeded.
    static bool installed();

    static alloc_tracker &get();

    // The |nth| allocation from now on fails (1: the next one); 0: none.
    void fail_nth(long nth);
    // Whether the allocation chosen with fail_nth is still to come.
    bool failure_pending() const;
    // "file:line" of the allocation that was made to fail last, "?" before.
    std::string failed_site();

    std::size_t live_count();
    bool is_live(const void *p);
    // The requested size of a live block, or -1.
    long size_of(const void *p);

  private:
    alloc_tracker() = default;
    static void *on_malloc(std::size_t n, const char *file, int line);
    static void *on_realloc(void *old, std::size_t n, const char *file, int line);
    static void on_free(void *p, const char *file, int line);
    bool should_fail(const char *file, int line);
    void add(void *p, std::size_t n);
    void remove(void *p);

    static std::atomic<bool> installed_;
    std::atomic<long> countdown_{0};
    std::mutex lock_;
    std::unordered_map<const void *, std::size_t> live_;
    std::string failed_site_ = "?";
};

// Runs |call| with the |nth| allocation from now on failing (1: the first)
// and tells whether the call got that far. The dependency's error queue, which
// keeps copies of each error's site, is emptied afterwards.
template <class Call>
bool with_failing_allocation(long nth, Call call) {
    alloc_tracker &tracker = alloc_tracker::get();
    tracker.fail_nth(nth);
    call();
    const bool reached = !tracker.failure_pending();
    tracker.fail_nth(0);
    ERR_clear_error();
    return reached;
}

// For sweeps that fail one allocation after another: arm(n) makes the |n|th
// allocation from now on fail (1: the next one), disarm() stops that and tells
// whether the armed allocation was reached and failed, and fired_site() is
// "file:line" of the allocation that failed last.
inline void arm(long n) {
    alloc_tracker::get().fail_nth(n);
}
inline bool disarm() {
    alloc_tracker &tracker = alloc_tracker::get();
    const bool fired = !tracker.failure_pending();
    tracker.fail_nth(0);
    return fired;
}
inline std::string fired_site() {
    return alloc_tracker::get().failed_site();
}

// The dependency allocates its per-thread error state on the first error it
// raises and keeps it, and a text buffer in each slot of its queue that an
// error with text fills; raising such errors up front keeps leak counts
// undisturbed.
void prime_error_state();

} // namespace test_support

#endif

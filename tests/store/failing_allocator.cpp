// SPDX-License-Identifier: Apache-2.0
#include "failing_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <sqlite3.h>

namespace store_test {
namespace {

// Allocations left until the failing one, shared by operator new and SQLite; 0 lets everything
// through.
std::atomic<long> countdown{0};

// Armed with 3, successive calls see 3, 2 and 1, and the last one fails and leaves 0. The
// compare-exchange reloads |left| when another thread got in between, so just one caller takes the
// step from 1.
bool should_fail() {
    long left = countdown.load();
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

sqlite3_mem_methods sqlite_default{};

void *sqlite_malloc(int n) {
    return should_fail() ? nullptr : sqlite_default.xMalloc(n);
}

// Failing without calling the real realloc leaves the block at |p| valid, as a failed realloc
// must.
void *sqlite_realloc(void *p, int n) {
    return should_fail() ? nullptr : sqlite_default.xRealloc(p, n);
}

// Before main, so before SQLite's first allocation.
const bool sqlite_hooked = [] {
    // The defaults are fetched first: the wrappers call them, and the copy keeps their other
    // methods.
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &sqlite_default);
    sqlite3_mem_methods failing = sqlite_default;
    failing.xMalloc = sqlite_malloc;
    failing.xRealloc = sqlite_realloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &failing) == SQLITE_OK;
}();

} // namespace

void arm_allocation(long n) {
    countdown = n;
}

bool disarm_allocation() {
    // Read before the reset, which stores the same 0.
    const bool fired = countdown.load() == 0;
    countdown = 0;
    return fired;
}

bool sqlite_allocator_hooked() {
    return sqlite_hooked;
}

} // namespace store_test

// The replacements allocate with malloc and release with free, in pairs of
// their own; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t n) {
    // malloc(0) may return null, which would pass for a failure, so zero bytes become one.
    void *p = store_test::should_fail() ? nullptr : std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return store_test::should_fail() ? nullptr : std::malloc(n == 0 ? 1 : n);
}

void operator delete(void *p) noexcept {
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

// Helpers for the core tests: hex bytes, inputs that end at an unreadable
// page, and an allocation tracker with fault injection for OpenSSL's allocator.
#ifndef CORE_TEST_UTIL_HPP
#define CORE_TEST_UTIL_HPP

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "tessera.h"

namespace core_test {

using bytes = std::vector<unsigned char>;

// "00 02 01 00" -> {0x00, 0x02, 0x01, 0x00}; spaces are ignored.
inline bytes hex(const char *text) {
    bytes out;
    int high = -1;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == ' ')
            continue;
        const char c = *p;
        const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(const unsigned char *data, std::size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < len; i++) {
        if (i > 0)
            out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string to_hex(const bytes &b) {
    return to_hex(b.data(), b.size());
}

// A copy of some bytes whose last byte sits right before a page that cannot
// be read, so a reader that goes one byte too far crashes the test.
class guarded_input {
  public:
    explicit guarded_input(const bytes &content) : size_(content.size()) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t data_pages = size_ / page + 1;
        total_ = (data_pages + 1) * page;
        void *base =
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            std::abort();
        base_ = static_cast<unsigned char *>(base);
        if (mprotect(base_ + data_pages * page, page, PROT_NONE) != 0)
            std::abort();
        data_ = base_ + data_pages * page - size_;
        if (size_ > 0)
            std::memcpy(data_, content.data(), size_);
    }
    ~guarded_input() {
        munmap(base_, total_);
    }
    guarded_input(const guarded_input &) = delete;
    guarded_input &operator=(const guarded_input &) = delete;

    const unsigned char *data() const {
        return data_;
    }
    std::size_t size() const {
        return size_;
    }

  private:
    std::size_t size_;
    std::size_t total_ = 0;
    unsigned char *base_ = nullptr;
    unsigned char *data_ = nullptr;
};

// Tracks every block of OpenSSL's allocator (OPENSSL_malloc and everything
// the dependency allocates) and can make one chosen allocation fail.
class alloc_tracker {
  public:
    static alloc_tracker &get() {
        // Never destroyed: the dependency frees memory at exit.
        static alloc_tracker *tracker = new alloc_tracker;
        return *tracker;
    }

    // The |nth| allocation from now on fails (1: the next one); 0: none.
    void fail_nth(long nth) {
        countdown_.store(nth);
    }
    // Whether the allocation chosen with fail_nth is still to come.
    bool failure_pending() const {
        return countdown_.load() > 0;
    }
    std::size_t live_count() {
        std::lock_guard<std::mutex> hold(lock_);
        return live_.size();
    }
    bool is_live(const void *p) {
        std::lock_guard<std::mutex> hold(lock_);
        return live_.count(p) != 0;
    }
    // The requested size of a live block, or -1.
    long size_of(const void *p) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = live_.find(p);
        return found == live_.end() ? -1 : static_cast<long>(found->second);
    }

    static void *on_malloc(std::size_t n, const char *, int) {
        alloc_tracker &t = get();
        if (t.should_fail())
            return nullptr;
        void *p = std::malloc(n > 0 ? n : 1);
        t.add(p, n);
        return p;
    }
    static void *on_realloc(void *old, std::size_t n, const char *file, int line) {
        if (old == nullptr)
            return on_malloc(n, file, line);
        if (n == 0) {
            on_free(old, file, line);
            return nullptr;
        }
        // A fresh block and a copy, so the tracker never sees a moved block.
        const long old_size = get().size_of(old);
        void *p = on_malloc(n, file, line);
        if (p == nullptr)
            return nullptr;
        if (old_size > 0)
            std::memcpy(p, old, std::min(n, static_cast<std::size_t>(old_size)));
        on_free(old, file, line);
        return p;
    }
    static void on_free(void *p, const char *, int) {
        if (p == nullptr)
            return;
        get().remove(p);
        std::free(p);
    }

  private:
    bool should_fail() {
        long left = countdown_.load();
        while (left > 0) {
            if (countdown_.compare_exchange_weak(left, left - 1))
                return left == 1;
        }
        return false;
    }
    void add(void *p, std::size_t n) {
        if (p == nullptr)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        live_[p] = n;
    }
    void remove(void *p) {
        std::lock_guard<std::mutex> hold(lock_);
        live_.erase(p);
    }

    std::atomic<long> countdown_{0};
    std::mutex lock_;
    std::unordered_map<const void *, std::size_t> live_;
};

// Installed before main, before the dependency's first allocation.
inline const bool alloc_hooks_installed = CRYPTO_set_mem_functions(
    alloc_tracker::on_malloc, alloc_tracker::on_realloc, alloc_tracker::on_free);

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

// The dependency allocates its per-thread error state on the first error it
// raises and keeps it; raise one up front so leak counts are not disturbed.
inline void prime_error_state() {
    with_failing_allocation(1, [] { BN_free(BN_new()); });
}

inline void reset_error_location() {
    tessera_err_file = nullptr;
    tessera_err_line = 0;
}

} // namespace core_test

#endif

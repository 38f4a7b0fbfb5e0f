// SPDX-License-Identifier: Apache-2.0
// A value that a reload replaces while handlers read it: the issuer's key
// set, the origin's issuer keys. Readers take a shared pointer to the
// current value, which stays valid while they hold it, and the generation,
// which grows by one with each publish, so that a worker's copy can tell it
// is stale.
//
// Threads: publish and current may run on any threads at once.
#ifndef CHAUM_SERVICE_SNAPSHOT_HPP
#define CHAUM_SERVICE_SNAPSHOT_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace chaum_service {

template <typename T>
class snapshot {
  public:
    // publish makes |value| the current one.
    void publish(std::shared_ptr<const T> value) {
        const std::lock_guard<std::mutex> hold(lock_);
        value_ = std::move(value);
        generation_.fetch_add(1, std::memory_order_release);
    }
    // current gives the current value (nullptr before the first publish).
    std::shared_ptr<const T> current() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }
    // generation is 0 before the first publish; a cheap check before
    // current() on a hot path.
    std::uint64_t generation() const {
        return generation_.load(std::memory_order_acquire);
    }

  private:
    mutable std::mutex lock_;
    std::shared_ptr<const T> value_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace chaum_service

#endif

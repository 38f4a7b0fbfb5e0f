// SPDX-License-Identifier: Apache-2.0
// The relay's queue and thread.
#include "verdict_relay.hpp"

#include <memory>

namespace chaum_origin {

namespace {

void answer(verdict_handler *handler, redeemed what) noexcept {
    const std::unique_ptr<verdict_handler> owned(handler);
    owned->answered(what);
}

} // namespace

// thread_ is the last member declared, so the lock, the queue and the flags exist before run()
// uses them.
verdict_relay::verdict_relay() : thread_([this] { run(); }) {}

verdict_relay::~verdict_relay() {
    {
        // Set under the lock, so that run() cannot miss it between testing the flag and starting
        // to wait.
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void verdict_relay::pass(verdict_handler *handler, redeemed what) noexcept {
    bool queued = false;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        try {
            waiting_.emplace_back(handler, what);
            queued = true;
        } catch (...) {
            // No memory to queue it: answered here instead.
        }
        // A busy relay looks at the queue again before it sleeps, so only a sleeping one needs the
        // notification.
        wake = queued && sleeping_;
    }
    if (!queued)
        answer(handler, what);
    else if (wake)
        wake_.notify_one();
}

void verdict_relay::run() {
    std::vector<std::pair<verdict_handler *, redeemed>> taken;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        while (waiting_.empty() && !stopping_) {
            sleeping_ = true;
            wake_.wait(hold);
            sleeping_ = false;
        }
        if (waiting_.empty())
            return;
        // Taking the whole queue by swap lets handlers run without the lock, and both vectors keep
        // their capacity for later rounds.
        taken.swap(waiting_);
        hold.unlock();
        for (const auto &[handler, what] : taken)
            answer(handler, what);
        taken.clear();
        hold.lock();
    }
}

} // namespace chaum_origin

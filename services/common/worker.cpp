// SPDX-License-Identifier: Apache-2.0
// The calling thread's state, found through a thread-local cache that names
// the slots it belongs to.
#include "worker.hpp"

namespace chaum_service {

namespace {

struct cached_slot {
    const worker_slots *owner = nullptr;
    worker_state *state = nullptr;
};
thread_local cached_slot this_thread;

} // namespace

worker_state *worker_slots::current() {
    if (this_thread.owner == this && this_thread.state != nullptr)
        return this_thread.state;
    const std::lock_guard<std::mutex> hold(lock_);
    if (!make_)
        return nullptr;
    std::unique_ptr<worker_state> made;
    try {
        made = make_(static_cast<unsigned>(states_.size()));
    } catch (...) {
        return nullptr;
    }
    if (!made)
        return nullptr;
    try {
        states_.push_back(std::move(made));
    } catch (...) {
        return nullptr;
    }
    this_thread = {this, states_.back().get()};
    return this_thread.state;
}

} // namespace chaum_service

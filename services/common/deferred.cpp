// SPDX-License-Identifier: Apache-2.0
// Deferred answers: the states, their deadlines and the thread that answers
// the fallback, and the reply that handlers send through.
#include "deferred.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace chaum_service {

namespace {

using deadline_clock = std::chrono::steady_clock;

enum class deferred_phase { handling, suspended, settled, taken };

} // namespace

struct deferred_state {
    std::shared_ptr<deferred_answers::core> owner;
    const route *from = nullptr;
    // The rest is guarded by the owner's lock.
    deferred_phase phase = deferred_phase::handling;
    MHD_Connection *connection = nullptr; // while suspended
    response answer;
    bool timed = false; // in the owner's deadlines, i.e. waiting
    std::multimap<deadline_clock::time_point, deferred_state *>::iterator due;
};

struct deferred_answers::core {
    explicit core(metrics::counter_family &late_answers) : late(&late_answers) {}

    // The rest is called with the lock held.
    static bool settled(const deferred_state &s) {
        return s.phase == deferred_phase::settled || s.phase == deferred_phase::taken;
    }
    void unwait(deferred_state &s) {
        if (!s.timed)
            return;
        deadlines.erase(s.due);
        s.timed = false;
    }
    void settle(deferred_state &s, response &&r) {
        unwait(s);
        s.answer = std::move(r);
        const bool suspended = s.phase == deferred_phase::suspended;
        s.phase = deferred_phase::settled;
        if (suspended)
            MHD_resume_connection(s.connection);
        s.connection = nullptr;
    }
    void settle_with_fallback(deferred_state &s) {
        response fallback;
        try {
            fallback = s.from->fallback;
        } catch (...) {
            fallback.status = status::unavailable;
        }
        settle(s, std::move(fallback));
    }
    void run();

    std::mutex lock;
    std::condition_variable wake;
    std::multimap<deadline_clock::time_point, deferred_state *> deadlines;
    metrics::counter_family *late; // nullptr once closed
    bool closed = false;
    bool stopping = false;
    std::thread timer;
};

void deferred_answers::core::run() {
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
        if (deadlines.empty()) {
            wake.wait(hold);
            continue;
        }
        const deadline_clock::time_point first = deadlines.begin()->first;
        if (deadline_clock::now() < first) {
            wake.wait_until(hold, first);
            continue;
        }
        const deadline_clock::time_point now = deadline_clock::now();
        while (!deadlines.empty() && deadlines.begin()->first <= now)
            settle_with_fallback(*deadlines.begin()->second);
    }
}

deferred_answers::deferred_answers(metrics::counter_family &late)
    : core_(std::make_shared<core>(late)) {}

deferred_answers::~deferred_answers() {
    close();
}

void deferred_answers::start() {
    core_->timer = std::thread([c = core_.get()] { c->run(); });
}

std::shared_ptr<deferred_state> deferred_answers::open(const route &r) {
    std::shared_ptr<deferred_state> s;
    try {
        s = std::make_shared<deferred_state>();
    } catch (...) {
        return nullptr;
    }
    s->owner = core_;
    s->from = &r;
    const deadline_clock::time_point due = deadline_clock::now() + r.deadline;
    const std::lock_guard<std::mutex> hold(core_->lock);
    if (core_->closed)
        return nullptr;
    try {
        s->due = core_->deadlines.emplace(due, s.get());
    } catch (...) {
        return nullptr;
    }
    s->timed = true;
    if (s->due == core_->deadlines.begin())
        core_->wake.notify_one();
    return s;
}

bool deferred_answers::suspend(deferred_state &s, MHD_Connection *connection) {
    const std::lock_guard<std::mutex> hold(core_->lock);
    if (s.phase != deferred_phase::handling)
        return false;
    s.phase = deferred_phase::suspended;
    s.connection = connection;
    MHD_suspend_connection(connection);
    return true;
}

void deferred_answers::settle(deferred_state &s, response r) {
    const std::lock_guard<std::mutex> hold(core_->lock);
    if (!core::settled(s))
        core_->settle(s, std::move(r));
}

response deferred_answers::take(deferred_state &s) {
    const std::lock_guard<std::mutex> hold(core_->lock);
    s.phase = deferred_phase::taken;
    return std::move(s.answer);
}

void deferred_answers::abandon(deferred_state &s) {
    const std::lock_guard<std::mutex> hold(core_->lock);
    core_->unwait(s);
    s.phase = deferred_phase::taken;
    s.connection = nullptr;
}

std::size_t deferred_answers::close() {
    std::size_t settled = 0;
    {
        const std::lock_guard<std::mutex> hold(core_->lock);
        core_->closed = true;
        core_->late = nullptr;
        for (; !core_->deadlines.empty(); ++settled)
            core_->settle_with_fallback(*core_->deadlines.begin()->second);
        core_->stopping = true;
    }
    core_->wake.notify_all();
    if (core_->timer.joinable())
        core_->timer.join();
    return settled;
}

std::size_t deferred_answers::waiting() const {
    const std::lock_guard<std::mutex> hold(core_->lock);
    return core_->deadlines.size();
}

bool reply::send(response answer) const {
    if (state_ == nullptr)
        return false;
    deferred_answers::core &c = *state_->owner;
    const std::lock_guard<std::mutex> hold(c.lock);
    if (deferred_answers::core::settled(*state_)) {
        if (c.late != nullptr)
            c.late->with({state_->from->endpoint}).add();
        return false;
    }
    c.settle(*state_, std::move(answer));
    return true;
}

bool reply::waiting() const {
    if (state_ == nullptr)
        return false;
    const std::lock_guard<std::mutex> hold(state_->owner->lock);
    return !deferred_answers::core::settled(*state_);
}

} // namespace chaum_service

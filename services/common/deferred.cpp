// SPDX-License-Identifier: Apache-2.0
// Deferred answers: the states, their deadlines and the thread that answers
// the fallback, and the reply that handlers send through.
//
// Every request of a route waits the same time, so the requests of a route
// wait in a line in the order of their deadlines: opening one links it at
// the end, settling one unlinks it, and the deadline thread looks at the
// line's first; nothing is allocated under the lock. A reply's send resumes
// its connection after the lock is released (a call into the library that
// writes its wake-up descriptor), counted in |resuming| so that close()
// waits for such resumes before the library's daemons may stop.
#include "deferred.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace chaum_service {

namespace {

using deadline_clock = std::chrono::steady_clock;

enum class deferred_phase { handling, suspended, settled, taken };

constexpr std::chrono::milliseconds resume_poll{1};

} // namespace

// The waiting requests of one route, oldest (first due) first.
struct deferred_line {
    const route *of = nullptr;
    deferred_state *first = nullptr;
    deferred_state *last = nullptr;
};

struct deferred_state {
    std::shared_ptr<deferred_answers::core> owner;
    const route *from = nullptr;
    // The rest is guarded by the owner's lock.
    deferred_phase phase = deferred_phase::handling;
    MHD_Connection *connection = nullptr; // while suspended
    response answer;
    deferred_line *line = nullptr; // while waiting
    deferred_state *prev = nullptr;
    deferred_state *next = nullptr;
    deadline_clock::time_point due;
};

struct deferred_answers::core {
    explicit core(metrics::counter_family &late_answers) : late(&late_answers) {}

    // The rest is called with the lock held.
    static bool settled(const deferred_state &s) {
        return s.phase == deferred_phase::settled || s.phase == deferred_phase::taken;
    }
    deferred_line &line_of(const route &r) {
        for (deferred_line &l : lines)
            if (l.of == &r)
                return l;
        return lines.emplace_back(deferred_line{&r, nullptr, nullptr});
    }
    void link(deferred_state &s, deferred_line &l) {
        s.line = &l;
        s.prev = l.last;
        s.next = nullptr;
        (l.last != nullptr ? l.last->next : l.first) = &s;
        l.last = &s;
        ++timed;
    }
    void unwait(deferred_state &s) {
        deferred_line *l = s.line;
        if (l == nullptr)
            return;
        (s.prev != nullptr ? s.prev->next : l->first) = s.next;
        (s.next != nullptr ? s.next->prev : l->last) = s.prev;
        s.line = nullptr;
        s.prev = s.next = nullptr;
        --timed;
    }
    // settle gives |s| its answer and gives the connection to resume, if it
    // was suspended, to the caller.
    MHD_Connection *settle(deferred_state &s, response &&r) {
        unwait(s);
        s.answer = std::move(r);
        const bool suspended = s.phase == deferred_phase::suspended;
        s.phase = deferred_phase::settled;
        MHD_Connection *resume = suspended ? s.connection : nullptr;
        s.connection = nullptr;
        return resume;
    }
    void settle_with_fallback(deferred_state &s) {
        response fallback;
        try {
            fallback = s.from->fallback;
        } catch (...) {
            fallback.status = status::unavailable;
        }
        if (MHD_Connection *c = settle(s, std::move(fallback)))
            MHD_resume_connection(c);
    }
    // The first line's first, by deadline; nullptr when nothing waits.
    deferred_state *earliest() const {
        deferred_state *first = nullptr;
        for (const deferred_line &l : lines)
            if (l.first != nullptr && (first == nullptr || l.first->due < first->due))
                first = l.first;
        return first;
    }
    void run();

    std::mutex lock;
    std::condition_variable wake;
    // A line per deferred route, made as its first request comes and kept
    // (a deque, so that the lines the states point to never move).
    std::deque<deferred_line> lines;
    std::size_t timed = 0;         // requests in the lines
    metrics::counter_family *late; // nullptr once closed
    bool closed = false;
    bool stopping = false;
    // Sends resuming their connection outside the lock.
    std::atomic<int> resuming{0};
    std::thread timer;
};

void deferred_answers::core::run() {
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
        const deferred_state *first = earliest();
        if (first == nullptr) {
            wake.wait(hold);
            continue;
        }
        // A copy: the request may be settled, and gone, while this waits.
        const deadline_clock::time_point due = first->due;
        const deadline_clock::time_point now = deadline_clock::now();
        if (now < due) {
            wake.wait_until(hold, due);
            continue;
        }
        for (deferred_state *due = earliest(); due != nullptr && due->due <= now; due = earliest())
            settle_with_fallback(*due);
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
    const std::lock_guard<std::mutex> hold(core_->lock);
    if (core_->closed)
        return nullptr;
    deferred_line *l = nullptr;
    try {
        l = &core_->line_of(r);
    } catch (...) {
        return nullptr;
    }
    // Under the lock, so that a line is in the order of its deadlines.
    s->due = deadline_clock::now() + r.deadline;
    const bool sooner = core_->earliest() == nullptr || s->due < core_->earliest()->due;
    core_->link(*s, *l);
    if (sooner)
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
    if (core::settled(s))
        return;
    if (MHD_Connection *c = core_->settle(s, std::move(r)))
        MHD_resume_connection(c);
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
        for (deferred_state *s = core_->earliest(); s != nullptr; s = core_->earliest(), ++settled)
            core_->settle_with_fallback(*s);
        core_->stopping = true;
    }
    core_->wake.notify_all();
    // A send that settled its request before the close may still be
    // resuming its connection.
    while (core_->resuming.load() > 0)
        std::this_thread::sleep_for(resume_poll);
    if (core_->timer.joinable())
        core_->timer.join();
    return settled;
}

std::size_t deferred_answers::waiting() const {
    const std::lock_guard<std::mutex> hold(core_->lock);
    return core_->timed;
}

bool reply::send(response answer) const {
    return send(std::move(answer), {});
}

bool reply::send(response answer, const std::function<void()> &settled) const {
    if (state_ == nullptr)
        return false;
    deferred_answers::core &c = *state_->owner;
    MHD_Connection *resume = nullptr;
    {
        const std::lock_guard<std::mutex> hold(c.lock);
        if (deferred_answers::core::settled(*state_)) {
            if (c.late != nullptr)
                c.late->with({state_->from->endpoint}).add();
            return false;
        }
        resume = c.settle(*state_, std::move(answer));
        if (settled)
            settled();
        if (resume != nullptr)
            c.resuming.fetch_add(1);
    }
    if (resume != nullptr) {
        MHD_resume_connection(resume);
        c.resuming.fetch_sub(1);
    }
    return true;
}

bool reply::waiting() const {
    if (state_ == nullptr)
        return false;
    const std::lock_guard<std::mutex> hold(state_->owner->lock);
    return !deferred_answers::core::settled(*state_);
}

} // namespace chaum_service

// SPDX-License-Identifier: Apache-2.0
// The watchdog's list of connections, their deadlines, and the thread that
// cuts off those past theirs.
#include "watchdog.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace chaum_service {

namespace {

constexpr std::int64_t no_deadline = std::numeric_limits<std::int64_t>::max();
constexpr std::chrono::milliseconds shortest_tick{10};
constexpr std::chrono::milliseconds longest_tick{250};
constexpr int ticks_per_timeout = 10;

// fresh: a new connection before its first request line; headers: a
// request line in, until the headers end; idle: between the requests of a
// kept-alive connection.
enum phase : int {
    fresh = 0,
    headers = 1,
    idle = 2,
    body = 3,
    handler = 4,
    responding = 5,
    cut_off = 6
};
constexpr const char *phase_names[] = {"headers", "headers", "idle", "body", "handler", "response"};
// While draining, the watchdog looks at connections this often, and closes
// one waiting for a request once it has been quiet this long: a client
// that has just had an answer is likely sending its next request.
constexpr std::chrono::milliseconds drain_tick{20};
constexpr std::int64_t drain_quiet_ms = 100;
// How many of the oldest connections make_room looks at: a flood of slow
// clients fills the oldest end of the list, so room is found there at once.
constexpr int room_search_length = 512;

bool waits_for_head(int phase) {
    return phase == fresh || phase == headers || phase == idle;
}

// Whether bytes wait unread on |fd|: a request the worker has not reached.
bool bytes_pending(int fd) {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t after(std::int64_t now, std::chrono::milliseconds span) {
    return span.count() <= 0 ? no_deadline : now + span.count();
}

} // namespace

struct watchdog::connection {
    int fd;
    std::atomic<std::int64_t> deadline;
    std::atomic<int> phase;
    std::atomic<std::int64_t> since; // when the phase began
    // Guarded by the watchdog's lock.
    connection *prev = nullptr;
    connection *next = nullptr;
};

watchdog::watchdog(const connection_timeouts &timeouts, metrics::counter_family &cut,
                   std::size_t max_connections, std::function<void()> evicted)
    : timeouts_(timeouts), cut_(cut), max_connections_(max_connections),
      evicted_(std::move(evicted)) {
    const auto shortest = std::min(timeouts.headers.count() > 0 ? timeouts.headers : longest_tick,
                                   timeouts.body.count() > 0 ? timeouts.body : longest_tick);
    tick_ = std::clamp(shortest / ticks_per_timeout, shortest_tick, longest_tick);
}

watchdog::~watchdog() {
    stop();
}

void watchdog::start() {
    thread_ = std::thread([this] { run(); });
}

void watchdog::stop() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

watchdog::connection *watchdog::add(int fd) {
    const std::int64_t now = now_ms();
    auto *c = new (std::nothrow) connection{fd, {after(now, timeouts_.headers)}, {fresh}, {now}};
    if (c == nullptr) {
        ::shutdown(fd, SHUT_RDWR);
        return nullptr;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    c->next = head_;
    if (head_ != nullptr)
        head_->prev = c;
    else
        tail_ = c;
    head_ = c;
    const std::size_t open = open_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (max_connections_ > 0 && open > max_connections_)
        make_room(c);
    return c;
}

void watchdog::remove(connection *c) {
    if (c == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (c->prev != nullptr)
            c->prev->next = c->next;
        else
            head_ = c->next;
        if (c->next != nullptr)
            c->next->prev = c->prev;
        else
            tail_ = c->prev;
        open_.fetch_sub(1, std::memory_order_relaxed);
    }
    delete c;
}

void watchdog::set_deadline(connection *c, int phase, std::int64_t deadline) {
    if (c == nullptr || c->phase.load(std::memory_order_relaxed) == cut_off)
        return;
    c->deadline.store(deadline, std::memory_order_relaxed);
    c->since.store(now_ms(), std::memory_order_relaxed);
    c->phase.store(phase, std::memory_order_relaxed);
}

void watchdog::request_started(connection *c) {
    // A request line has come: the headers' deadline stands as it was set
    // when the connection opened or the previous response ended.
    if (c == nullptr)
        return;
    int expected = fresh;
    if (!c->phase.compare_exchange_strong(expected, headers, std::memory_order_relaxed)) {
        expected = idle;
        c->phase.compare_exchange_strong(expected, headers, std::memory_order_relaxed);
    }
}

void watchdog::body_started(connection *c) {
    set_deadline(c, body, after(now_ms(), timeouts_.body));
}

void watchdog::handler_running(connection *c) {
    set_deadline(c, handler, no_deadline);
}

void watchdog::response_queued(connection *c) {
    set_deadline(c, responding, after(now_ms(), timeouts_.body));
}

void watchdog::request_done(connection *c) {
    const std::int64_t now = now_ms();
    const std::int64_t idle_end = after(now, timeouts_.idle);
    set_deadline(c, idle,
                 idle_end == no_deadline ? after(now, timeouts_.headers)
                                         : after(idle_end, timeouts_.headers));
}

// Called with the lock held. A connection whose next request waits unread
// is not waiting for its client, so it is passed over (a burst of new
// connections must not close each other before they are read).
bool watchdog::make_room(connection *except) {
    constexpr int tries = 4;
    connection *passed[tries] = {};
    for (int attempt = 0; attempt < tries; ++attempt) {
        connection *oldest = nullptr;
        std::int64_t oldest_since = no_deadline;
        int looked = 0;
        for (connection *c = tail_; c != nullptr && looked < room_search_length;
             c = c->prev, ++looked) {
            if (c == except || !waits_for_head(c->phase.load(std::memory_order_relaxed)) ||
                std::find(passed, passed + attempt, c) != passed + attempt)
                continue;
            const std::int64_t since = c->since.load(std::memory_order_relaxed);
            if (since < oldest_since) {
                oldest = c;
                oldest_since = since;
            }
        }
        if (oldest == nullptr)
            return false;
        if (bytes_pending(oldest->fd)) {
            passed[attempt] = oldest;
            continue;
        }
        ::shutdown(oldest->fd, SHUT_RDWR);
        oldest->phase.store(cut_off, std::memory_order_relaxed);
        if (evicted_)
            evicted_();
        return true;
    }
    return false;
}

void watchdog::drain() {
    draining_.store(true);
    wake_.notify_all();
}

// Called with the lock held: every descriptor in the list is still open.
void watchdog::check(std::int64_t now) {
    const bool draining = draining_.load(std::memory_order_relaxed);
    std::size_t closing = 0;
    for (connection *c = head_; c != nullptr; c = c->next) {
        const int phase = c->phase.load(std::memory_order_relaxed);
        if (phase == cut_off) {
            ++closing;
            continue;
        }
        // Draining: a connection quiet without a request, and without one
        // waiting unread, is closed; one whose request waits is answered,
        // and then closed (Connection: close).
        const bool drained = draining && (phase == idle || phase == fresh) &&
                             now - c->since.load(std::memory_order_relaxed) >= drain_quiet_ms &&
                             !bytes_pending(c->fd);
        if (!drained && c->deadline.load(std::memory_order_relaxed) > now)
            continue;
        ::shutdown(c->fd, SHUT_RDWR);
        c->phase.store(cut_off, std::memory_order_relaxed);
        ++closing;
        if (!drained)
            cut_.with({phase_names[phase]}).add();
    }
    if (max_connections_ == 0)
        return;
    const std::size_t open = open_.load(std::memory_order_relaxed);
    std::size_t over = open > closing + max_connections_ ? open - closing - max_connections_ : 0;
    while (over > 0 && make_room(nullptr))
        --over;
}

void watchdog::run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        wake_.wait_for(hold, draining_.load() ? drain_tick : tick_);
        if (!stopping_)
            check(now_ms());
    }
}

} // namespace chaum_service

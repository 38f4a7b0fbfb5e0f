// SPDX-License-Identifier: Apache-2.0
// The watchdog: total-time limits on each connection, which the HTTP library
// lacks (its timeout counts only inactivity, so a client sending a byte a
// second would hold a connection for ever). Every connection has a deadline
// for the phase it is in:
//   - waiting for a request's headers: --headers-timeout from the moment the
//     connection was accepted, or --idle-timeout plus --headers-timeout from
//     the end of the previous response on a kept-alive connection;
//   - receiving the body: --body-timeout from the end of the headers;
//   - in the handler, or waiting for a deferred answer: none (the service's
//     own work is not the client's; a deferred route has its own deadline);
//   - sending the response: --body-timeout from the moment it was queued.
// A thread checks the deadlines a few times a second and shuts down the
// socket of a connection past its deadline; the library then sees the
// connection end and closes it.
//
// Beyond the connection limit, the watchdog shuts down the connection that
// has waited longest for a request's head (a new one, one kept alive
// between requests, or one sending its headers slowly), so that a flood of
// slow clients cannot keep a new one out: each connection accepted beyond
// the limit makes room for itself at once, and the checks a few times a
// second close any still beyond it (connections that were busy then).
//
// Why shutting down a descriptor from another thread is safe here: the
// library announces a connection's end (MHD_CONNECTION_NOTIFY_CLOSED)
// before it closes the socket (libmicrohttpd 0.9.75, daemon.c,
// MHD_cleanup_connections and the failure path of internal_add_connection),
// and remove() takes the lock under which the watchdog calls shutdown(2). So
// a descriptor in the watchdog's list is always still the connection's own,
// never a number the system has given to a newer connection.
//
// Threads: add, remove and the phase calls run on the library's worker
// threads, any number at once; the phase calls are atomic stores, add and
// remove take the list's lock.
#ifndef CHAUM_SERVICE_WATCHDOG_HPP
#define CHAUM_SERVICE_WATCHDOG_HPP

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "metrics.hpp"

namespace chaum_service {

struct connection_timeouts {
    std::chrono::milliseconds headers{0};
    std::chrono::milliseconds body{0};
    std::chrono::milliseconds idle{0};
};

class watchdog {
  public:
    // One watched connection, owned by the watchdog from add to remove.
    struct connection;

    // |cut| counts connections cut off past a deadline, by phase
    // ("headers", "idle", "body", "response"; label "phase"). Beyond
    // |max_connections| open ones (0: no limit), connections are closed to
    // make room, each told to |evicted| (which must not throw).
    watchdog(const connection_timeouts &timeouts, metrics::counter_family &cut,
             std::size_t max_connections, std::function<void()> evicted);
    ~watchdog();
    watchdog(const watchdog &) = delete;
    watchdog &operator=(const watchdog &) = delete;

    void start();
    void stop();

    // add watches socket |fd| of a connection just accepted, and makes room
    // for it beyond the limit; nullptr when out of memory (the connection is
    // then shut down at once, since it could not be watched).
    connection *add(int fd);
    // remove stops watching; the connection's socket is about to close.
    void remove(connection *c);

    // The phases of a request on |c| (each tolerates nullptr).
    void request_started(connection *c);
    void body_started(connection *c);
    void handler_running(connection *c);
    void response_queued(connection *c);
    void request_done(connection *c);

    // drain shuts down the connections that wait for a request (kept alive
    // or new) with no bytes of one unread, now and as each request ends,
    // so that a stopping service keeps none open idle; a connection whose
    // next request waits unread is left to be answered.
    void drain();

    std::size_t open_connections() const {
        return open_.load(std::memory_order_relaxed);
    }

  private:
    void run();
    void check(std::int64_t now);
    bool make_room(connection *except);
    void set_deadline(connection *c, int phase, std::int64_t deadline);

    connection_timeouts timeouts_;
    metrics::counter_family &cut_;
    std::size_t max_connections_;
    std::function<void()> evicted_;
    std::chrono::milliseconds tick_;
    std::mutex lock_;
    std::condition_variable wake_;
    connection *head_ = nullptr;
    connection *tail_ = nullptr; // the oldest
    bool stopping_ = false;
    std::atomic<bool> draining_{false};
    std::atomic<std::size_t> open_{0};
    std::thread thread_;
};

} // namespace chaum_service

#endif

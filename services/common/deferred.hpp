// SPDX-License-Identifier: Apache-2.0
// The requests of deferred routes while they wait for their answers: each
// one's shared state (what the reply and the exchange hold), the deadline
// thread that answers a route's fallback when a wait runs out, and the
// suspension of their connections in the HTTP library. Internal to the
// server.
//
// A request's state goes handling -> (suspended) -> settled -> taken:
//   - handling: the handler runs on the worker thread; a send or the
//     deadline may settle it already;
//   - suspended: the handler has returned without an answer, and the
//     connection is set aside (MHD_suspend_connection, on the worker);
//   - settled: the answer is there (the handler's, or the fallback); a
//     suspended connection is resumed (MHD_resume_connection) by whoever
//     settled it: under the lock, or by a reply's send just after it,
//     counted, so that close() waits for that resume;
//   - taken: the worker has the answer and queues it.
// One lock guards every state of a listener, so that settling and
// suspending never race: a connection is resumed only once suspended, and
// only by the call that settles it. close() settles every request still
// waiting and waits for the resumes under way before the library's daemon
// stops (which must not see a suspended connection), and from then on
// open() refuses, so a send or a deadline never reaches a stopped daemon.
// The requests of a route wait in a line in the order of their deadlines
// (every request of a route waits as long), so that opening and settling
// one allocates nothing under the lock.
//
// Threads: open, suspend, take and abandon run on the worker threads; a
// reply's send on any thread; close on the main thread.
#ifndef CHAUM_SERVICE_DEFERRED_HPP
#define CHAUM_SERVICE_DEFERRED_HPP

#include <microhttpd.h>

#include <cstddef>
#include <memory>

#include "metrics.hpp"
#include "router.hpp"

namespace chaum_service {

class deferred_answers {
  public:
    // |late| counts sends that came after another answer, by endpoint.
    explicit deferred_answers(metrics::counter_family &late);
    ~deferred_answers();
    deferred_answers(const deferred_answers &) = delete;
    deferred_answers &operator=(const deferred_answers &) = delete;

    // start runs the deadline thread.
    void start();
    // open makes the state of a request of deferred route |r|, whose wait
    // starts now; nullptr once closed (or out of memory): then the request
    // gets the route's fallback at once.
    std::shared_ptr<deferred_state> open(const route &r);
    // suspend, on the worker thread after the handler returned, sets
    // |connection| aside unless |s| is settled already: true when it did
    // (the library calls the access handler again once it is resumed).
    bool suspend(deferred_state &s, MHD_Connection *connection);
    // settle gives |s| the answer |r| unless it has one: the handler's
    // failure, not counted as late.
    void settle(deferred_state &s, response r);
    // take gives the answer of a settled |s|, once.
    response take(deferred_state &s);
    // abandon forgets |s|, whose request ends without its answer taken.
    void abandon(deferred_state &s);
    // close settles every request still waiting with its fallback, refuses
    // new ones, and stops the deadline thread; it gives how many it settled.
    std::size_t close();

    // waiting gives the requests opened and not yet settled.
    std::size_t waiting() const;

    struct core;

  private:
    std::shared_ptr<core> core_;
};

} // namespace chaum_service

#endif

// SPDX-License-Identifier: Apache-2.0
// The answer of a request that its handler gives later, from any thread: a
// deferred route (router::add_deferred) hands its handler a reply, and the
// handler returns at once, leaving the worker thread free for other
// requests while the work goes on elsewhere (a store's committer, say).
// Meanwhile the connection is set aside (suspended in the HTTP library):
// it is not read or written, and no watchdog deadline runs on it; the
// route's deadline does instead.
//
// Exactly one answer is sent, the first of:
//   - the handler's reply.send(response);
//   - the route's fallback at its deadline (e.g. 503 with Retry-After);
//   - the fallback when the server stops (the end of the grace period).
// A send that comes after another answer is dropped, returns false, and is
// counted (chaum_http_late_answers_total).
//
//   server.routes().add_deferred("GET", "/auth", "auth",
//       [&](const svc::request &r, svc::reply answer) {
//           const token t = parse(r);        // r is valid during this call only
//           committer.submit(t, [answer](verdict v) { answer.send(respond(v)); });
//       },
//       std::chrono::seconds(2),
//       svc::response::refuse(503, "store unavailable", "store_deadline")
//           .with_header("Retry-After", "1"));
//
// Threads: a reply may be copied, kept and sent from any thread, also after
// the server has stopped (send then returns false). Copies share one answer.
#ifndef CHAUM_SERVICE_REPLY_HPP
#define CHAUM_SERVICE_REPLY_HPP

#include <functional>
#include <memory>

#include "response.hpp"

namespace chaum_service {

struct deferred_state;

class reply {
  public:
    explicit reply(std::shared_ptr<deferred_state> state) : state_(std::move(state)) {}

    // send makes |answer| the request's answer and wakes its connection;
    // true when it is the answer, false when the request had one already
    // (the fallback at the deadline or at the stop, or an earlier send).
    // It never blocks on the network; it takes a lock briefly.
    bool send(response answer) const;
    // The same, and |settled| runs once |answer| is the request's answer,
    // before the client can read it: what is counted of an answer is then
    // seen by anyone who has it. |settled| runs under the answers' lock, so
    // it must be short and must not send.
    bool send(response answer, const std::function<void()> &settled) const;
    // waiting tells whether the request still waits for its answer, so that
    // work nobody waits for can be skipped.
    bool waiting() const;

  private:
    std::shared_ptr<deferred_state> state_;
};

} // namespace chaum_service

#endif

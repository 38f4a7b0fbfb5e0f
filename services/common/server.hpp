// SPDX-License-Identifier: Apache-2.0
// The HTTP server of the daemons chaum-issuer and chaum-origin, on
// libmicrohttpd: listening on TCP or a Unix socket, a poll() pool of worker
// threads, routing, limits and timeouts, signals, metrics and the log.
//
//   int main(int argc, char **argv) {
//       chaum_service::server_options options;                  // options.hpp
//       CLI::App app{"...", "chaum-issuer"};
//       chaum_service::add_server_options(app, options);
//       ... the daemon's own flags ...
//       if (auto status = chaum_service::parse_command_line(app, argc, argv))
//           return *status;
//       chaum_service::server server("chaum-issuer", options);   // before any thread
//       server.routes().add("POST", "/token-request", "token_request", issue);
//       server.routes().add_deferred("GET", "/auth", "auth", redeem,   // reply.hpp
//                                    std::chrono::seconds(2), unavailable);
//       server.set_worker_factory(...);                           // worker.hpp
//       server.set_reload([&] { return keys.reload(); });
//       return server.run();
//   }
//
// What a request meets before its handler runs, each refused with one short
// text body, a log line and a count in chaum_http_refusals_total (head.hpp
// has the checks):
//   - a target with a space or a control byte, an HTTP/1.1 request without
//     a Host header, or one with two: 400;
//   - request line and headers over --max-header-bytes: 431 (headers that do
//     not fit a connection's memory, that limit and 8 KiB for their parsed
//     form, each header and a copy of any Cookie header, are refused by the
//     library itself, also with 431, before they are read whole);
//   - a Transfer-Encoding header: 411, since a body must declare its length
//     (Content-Length) so that it can be refused before it is read;
//   - more than one Content-Length, or a malformed one: 400;
//   - a path no route has: 404; a method the path has no route for: 405 with
//     Allow;
//   - a declared body over --max-body-bytes: 413.
// Refusals for the head (400, 431, 411) and those of a request whose
// declared body is over the limit are answered at once, and the connection
// is closed rather than read the body: the close lingers (lingering.hpp),
// reading and dropping what the client still sends for a few seconds, so
// that a client busy sending reads its answer rather than a reset. Other
// refusals are answered once the (small) body has been read past, so that
// the connection stays alive. Then the body is read into the request, and
// the handler runs on the worker thread.
//
// A deferred route (router::add_deferred, reply.hpp) answers later: its
// handler starts the work and returns at once, the connection waits aside
// (suspended, not holding a worker thread) until some thread sends the
// reply, or until the route's deadline, when the server answers the
// route's fallback itself (say 503 with Retry-After). Exactly one answer is
// sent; a reply sent after it is dropped and counted
// (chaum_http_late_answers_total). Waiting requests are in flight
// (chaum_http_requests_in_flight, and chaum_http_requests_waiting), the
// watchdog sets no deadline on them, and a stop waits for them as for any
// request in flight, then answers those still waiting with their fallback.
//
// Connections are bounded by --max-connections in total and
// --max-connections-per-address from one address (refused at once when
// over), by --idle-timeout of silence, and by the total-time limits of the
// watchdog (watchdog.hpp): --headers-timeout for a request's headers,
// --body-timeout for its body and for sending the answer. A connection
// beyond --max-connections closes the one that has waited longest for a
// request (idle between requests, or slow with its headers), so that slow
// clients cannot keep a new one out; when all are busy, the library
// accepts one more per worker thread and then leaves the next in the
// system's queue. A request the library drops without completing it (it
// does so for some heads it cannot parse) is freed and counted
// (chaum_http_requests_unanswered_total{termination="dropped"}) when its
// connection closes. An idle kept-alive connection costs about 26 KB: its
// pool of --max-header-bytes and 8 KiB, cleared after each request, and
// the server's own state.
//
// Signals (signals.hpp): SIGTERM or SIGINT stops accepting (the connections
// the system has already queued are still taken), answers what is in
// flight and what waits unread on kept-alive connections, each answer with
// "Connection: close", shuts down connections quiet without a request,
// waits up to --grace-period for every connection to close (a second signal
// ends the wait), then stops; run() returns 0. SIGHUP reopens the log file and
// calls the reload hook on the signal thread while the workers go on
// serving; a hook that fails is logged and counted, and the daemon keeps
// what it had.
//
// Metrics (server_metrics.hpp lists the server's own) are served at
// GET /metrics on --metrics-listen, a listener of its own with one thread,
// never on --listen; the daemon adds its families to metrics() before run().
//
// Threads: construct the server on the main thread before any other thread
// starts (it blocks the signals it handles; threads inherit that). Routes,
// the worker factory, the reload hook and metric families are set before
// run(); run() blocks on the calling thread, which handles the signals.
// Handlers run on the worker threads, any number at once; a deferred
// route's reply is sent from any thread.
#ifndef CHAUM_SERVICE_SERVER_HPP
#define CHAUM_SERVICE_SERVER_HPP

#include <functional>
#include <memory>
#include <string>

#include "metrics.hpp"
#include "options.hpp"
#include "router.hpp"
#include "worker.hpp"

namespace chaum_service {

class server {
  public:
    // server prepares a daemon called |program| (its log lines' name) with
    // |options|; nothing listens before run().
    server(std::string program, server_options options);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    router &routes();
    metrics::registry &metrics();
    void set_worker_factory(worker_factory make);
    // set_reload sets the SIGHUP hook: true when the daemon took the new
    // configuration, false when it kept the old one (the hook logs why).
    // It must not throw.
    void set_reload(std::function<bool()> reload);

    // run opens the log, listens, serves until SIGTERM or SIGINT, and
    // returns the exit status: 0 after a stop, exit_status::os_error when it
    // cannot open the log, listen or start (logged), exit_status::software
    // on an internal failure.
    int run();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace chaum_service

#endif

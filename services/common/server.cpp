// SPDX-License-Identifier: Apache-2.0
// The server: its parts, and run(): listen, serve until a stop signal,
// drain, stop.
#include "server.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <thread>

#include "deferred.hpp"
#include "http_daemon.hpp"
#include "lingering.hpp"
#include "listener.hpp"
#include "log.hpp"
#include "server_metrics.hpp"
#include "signals.hpp"
#include "watchdog.hpp"

namespace chaum_service {

namespace {

constexpr std::chrono::milliseconds signal_poll{250};
// Paces both loops of the shutdown: drain() looks at its counts again after each wait of this
// length, and stop() while the fallbacks go out.
constexpr std::chrono::milliseconds drain_poll{20};
// At the stop, the time the fallbacks of requests still waiting for a
// deferred answer get to reach their clients.
constexpr std::chrono::milliseconds fallback_flush{250};
// Descriptors beyond the connections and the lingering closes: listeners,
// the workers' wake-up pipes, the log, the signalfd, and what a daemon opens
// itself (key files, the store).
constexpr rlim_t spare_descriptors = 256;

connection_timeouts timeouts_of(const server_options &options) {
    return {options.headers_timeout, options.body_timeout,
            std::chrono::seconds(options.idle_timeout_seconds)};
}

// Raises the soft limit on open descriptors to the hard one, since every
// connection holds one; warns when even that is short of the limits.
void raise_descriptor_limit(const server_options &options) {
    rlimit limit{};
    // Raising the limit is a best effort: if it cannot be read, the server starts with what it has
    // and gives no warning.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Worker threads are added because each may accept one connection beyond the limit when all
    // are busy. With 1000 connections and 4 workers this is 1000 + 4 + 256 = 1260, plus the
    // lingering closes.
    const rlim_t needed = static_cast<rlim_t>(options.max_connections) + worker_threads(options) +
                          lingerer::max_lingering + spare_descriptors;
    if (limit.rlim_cur < needed)
        log::warning("open descriptors are limited to " + std::to_string(limit.rlim_cur) +
                     ", fewer than --max-connections needs (" + std::to_string(needed) + ")");
}

response serve_metrics(const metrics::registry &registry) {
    return response::ok(std::string(metrics::content_type), registry.render());
}

} // namespace

// Members are built in the order they are declared, and the constructor relies on it: registry
// comes before stats, which registers its families there, and stats before dog and deferred, which
// are handed families from it. Keep that order when adding a member. Callbacks and contexts hold
// the address of this object, so it must not move; the server keeps it behind a unique_ptr.
struct server::state {
    state(std::string name, server_options opts)
        : program(std::move(name)), options(std::move(opts)), stats(registry),
          dog(timeouts_of(options), stats.cuts(), options.max_connections,
              [this] { connection_evicted(); }),
          deferred(stats.late_answers()) {
        // Done at construction rather than in run(), so that threads the daemon starts in between
        // inherit the blocked signals. The log is not open yet, so a failure is kept in
        // signals_why for run() to report.
        signals_ready = signals.open(signals_why);
        metrics_routes.add("GET", "/metrics", "metrics",
                           [this](const request &) { return serve_metrics(registry); });
        // Each gauge is a function that reads the live count when called, so no code has to push
        // updates. The functions capture this and must not be called once the state is gone.
        registry.gauge("chaum_http_connections", "Connections open",
                       [this] { return static_cast<double>(dog.open_connections()); });
        registry.gauge("chaum_http_requests_in_flight", "Requests between request line and answer",
                       [this] { return static_cast<double>(in_flight.load()); });
        registry.gauge("chaum_http_requests_waiting",
                       "Requests of deferred routes waiting for their answer",
                       [this] { return static_cast<double>(deferred.waiting()); });
        registry.gauge("chaum_http_connections_lingering",
                       "Closed connections still read until their client stops sending",
                       [this] { return static_cast<double>(lingering.lingering()); });
    }

    // Both listeners get the same watchdog, workers, counters and draining flag; only the routes
    // and the body limit differ. The context holds pointers to members of this object, not copies,
    // so the daemons must be stopped before it is destroyed.
    listener_context context_for(const router &routes, std::size_t max_body) {
        listener_context context;
        context.routes = &routes;
        context.max_body_bytes = max_body;
        context.max_header_bytes = options.max_header_bytes;
        context.metrics = &stats;
        context.dog = &dog;
        context.workers = &workers;
        context.deferred = &deferred;
        context.lingering = &lingering;
        context.draining = &draining;
        context.in_flight = &in_flight;
        return context;
    }
    // Called by the watchdog, which must not see it throw.
    void connection_evicted() noexcept {
        std::uint64_t evicted = 0;
        // The eviction is counted in either case; false only means that a line was logged too
        // recently, and evicted is then left unset.
        if (!stats.connection_evicted(evicted))
            return;
        try {
            // Building the text allocates and may throw, which in a noexcept function would end
            // the process. Losing one log line is the lesser harm.
            log::warning("connections waiting for a request closed to make room at the "
                         "connection limit: " +
                         std::to_string(evicted) + " since the last report");
        } catch (...) {
        }
    }
    bool open_listeners();
    bool start_daemons();
    void serve();
    void reload_now();
    void drain();
    void stop();

    std::string program;
    server_options options;
    signal_listener signals;
    bool signals_ready = false;
    std::string signals_why;
    metrics::registry registry;
    server_metrics stats;
    watchdog dog;
    deferred_answers deferred;
    lingerer lingering;
    router routes;
    router metrics_routes;
    worker_slots workers;
    // Empty when the daemon sets no hook; reload_now() tests for that before calling it.
    std::function<bool()> reload;
    std::atomic<bool> draining{false};
    std::atomic<std::size_t> in_flight{0};
    listener main_socket;
    listener metrics_socket;
    listener_context main_context;
    listener_context metrics_context;
    http_daemon main_daemon;
    http_daemon metrics_daemon;
};

bool server::state::open_listeners() {
    std::string why;
    const std::optional<listen_address> address = parse_listen_address(options.listen, why);
    const socket_access access{options.socket_mode, options.socket_group};
    // The address is tested first, so it is dereferenced only after it parsed. Parsing and opening
    // both leave their reason in why, so one message serves both failures.
    if (!address || !main_socket.open(*address, access, why)) {
        log::error("cannot listen on " + options.listen + ": " + why);
        return false;
    }
    if (options.metrics_listen.empty())
        return true;
    const std::optional<listen_address> metrics_at =
        parse_listen_address(options.metrics_listen, why);
    if (!metrics_at || !metrics_socket.open(*metrics_at, access, why)) {
        log::error("cannot listen on " + options.metrics_listen + ": " + why);
        return false;
    }
    return true;
}

// On false, a daemon started earlier in the call may still be running; run() then calls stop() to
// undo it.
bool server::state::start_daemons() {
    std::string why;
    main_context = context_for(routes, options.max_body_bytes);
    if (!main_daemon.start(main_socket, worker_threads(options), options, main_context, why)) {
        log::error("cannot serve " + main_socket.bound() + ": " + why);
        return false;
    }
    if (options.metrics_listen.empty())
        return true;
    // The body limit is 0 because the one route here is a GET that takes no body.
    metrics_context = context_for(metrics_routes, 0);
    if (!metrics_daemon.start(metrics_socket, 1, options, metrics_context, why)) {
        log::error("cannot serve " + metrics_socket.bound() + ": " + why);
        return false;
    }
    return true;
}

void server::state::reload_now() {
    std::string why;
    // The log is reopened first, so that the outcome of the reload goes to the new file. A failure
    // here does not keep the hook from running.
    if (!log::reopen(why))
        log::error("cannot reopen the log: " + why);
    // Without a hook the function returns before stats.reloaded(), so the reload metric counts
    // only runs of a hook.
    if (!reload) {
        log::info("SIGHUP: log reopened, nothing else to reload");
        return;
    }
    bool ok = false;
    // A throw counts as a failed reload. Let out, it would leave run() without drain() and stop().
    try {
        ok = reload();
    } catch (...) {
        ok = false;
    }
    stats.reloaded(ok);
    if (ok)
        log::info("reloaded");
    else
        log::error("reload failed; keeping the previous configuration");
}

// The reload runs inside this loop, so a stop signal that arrives during a slow hook is acted on
// only after the hook returns.
void server::state::serve() {
    for (;;) {
        const signal_event event = signals.wait(signal_poll);
        if (event == signal_event::stop)
            return;
        if (event == signal_event::reload)
            reload_now();
    }
}

void server::state::drain() {
    // Set before the listeners are quiesced, so that a request answered meanwhile already closes
    // its connection instead of keeping it alive.
    draining.store(true);
    main_daemon.quiesce(main_socket);
    metrics_daemon.quiesce(metrics_socket);
    dog.drain();
    // The steady clock keeps a change of the system time from stretching or cutting the grace
    // period.
    const auto deadline = std::chrono::steady_clock::now() + options.grace_period;
    log::info("stopping: no new connections, " + std::to_string(in_flight.load()) +
              " requests in flight");
    // Every answer now closes its connection, and the watchdog closes those
    // without a request, so the open connections run down to none; requests
    // waiting for deferred answers are in flight until their deadlines.
    while ((in_flight.load() > 0 || dog.open_connections() > 0 || lingering.lingering() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        // The wait for a signal doubles as the sleep between checks. A SIGHUP that arrives now is
        // taken and has no effect.
        if (signals.wait(drain_poll) == signal_event::stop) {
            log::warning("a second stop signal: not waiting for requests in flight");
            break;
        }
    }
    const std::size_t left = in_flight.load();
    if (left > 0)
        log::warning(std::to_string(left) + " requests in flight cut off at the end of the grace "
                                            "period");
}

// The deferred answers close first: the library's daemons must not stop
// with a connection suspended, and nothing may resume one after.
void server::state::stop() {
    // Only when close() reports answers does the stop pause, for at most 250 ms. in_flight also
    // counts ordinary requests, so a slow handler can use up the whole pause.
    if (deferred.close() > 0) {
        const auto until = std::chrono::steady_clock::now() + fallback_flush;
        while (in_flight.load() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(drain_poll);
    }
    // The daemons stop before the lingerer and the watchdog, because their contexts point to both.
    // run() also comes here when a daemon failed to start, so each of these calls must accept a
    // part that never ran.
    main_daemon.stop();
    metrics_daemon.stop();
    lingering.stop();
    dog.stop();
    main_socket.close();
    metrics_socket.close();
}

server::server(std::string program, server_options options)
    : state_(std::make_unique<state>(std::move(program), std::move(options))) {}

// Defined here, where state is a complete type; the unique_ptr could not delete it from the
// header.
server::~server() = default;

router &server::routes() {
    return state_->routes;
}

metrics::registry &server::metrics() {
    return state_->registry;
}

void server::set_worker_factory(worker_factory make) {
    state_->workers.set_factory(std::move(make));
}

void server::set_reload(std::function<bool()> reload) {
    state_->reload = std::move(reload);
}

int server::run() {
    state &s = *state_;
    std::string why;
    // The log opens first because every later failure is reported through it; its own failure can
    // only go to stderr.
    if (!log::open(s.program, s.options.log_file, s.options.level, why)) {
        std::fprintf(stderr, "%s: cannot open the log: %s\n", s.program.c_str(), why.c_str());
        return exit_status::os_error;
    }
    if (!s.signals_ready) {
        log::error("cannot take the signals: " + s.signals_why);
        return exit_status::os_error;
    }
    raise_descriptor_limit(s.options);
    if (!s.open_listeners())
        return exit_status::os_error;
    if (!s.lingering.start(why)) {
        log::error(why);
        return exit_status::os_error;
    }
    // The watchdog and the deferred answers run before the daemons, which may use them from their
    // first connection.
    s.dog.start();
    s.deferred.start();
    // Threads are running by now, so a failure has to go through stop() rather than just return.
    if (!s.start_daemons()) {
        s.stop();
        return exit_status::os_error;
    }
    log::info("listening on " + s.main_socket.bound() + " with " +
              std::to_string(worker_threads(s.options)) + " worker threads");
    if (!s.options.metrics_listen.empty())
        log::info("metrics on " + s.metrics_socket.bound());
    s.serve();
    s.drain();
    s.stop();
    log::info("stopped");
    return exit_status::ok;
}

} // namespace chaum_service

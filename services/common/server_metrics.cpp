// SPDX-License-Identifier: Apache-2.0
// The server's own metric families.
#include "server_metrics.hpp"

#include <string>

namespace chaum_service {

namespace {

constexpr std::chrono::seconds report_interval{10};

// Only differences between two results mean anything, since the steady clock has no fixed epoch.
// Fractions are dropped, so 10.9 and 20.0 are 10 apart here though only 9.1 seconds passed.
std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The families are kept as references into the registry, which must therefore outlive this object.
// The two connection counters have no labels, so their one child is looked up here, once, and not
// at each event.
server_metrics::server_metrics(metrics::registry &registry)
    : registry_(registry),
      requests_(registry.counters("chaum_http_requests_total", "HTTP answers sent",
                                  {"endpoint", "status"})),
      durations_(registry.histograms("chaum_http_request_duration_seconds",
                                     "Time from a request line to its answer sent", {"endpoint"},
                                     metrics::latency_buckets())),
      refusals_(registry.counters("chaum_http_refusals_total",
                                  "Requests refused (4xx and 5xx answers), by reason",
                                  {"endpoint", "reason"})),
      unanswered_(registry.counters("chaum_http_requests_unanswered_total",
                                    "Requests whose connection ended before an answer",
                                    {"termination"})),
      cuts_(registry.counters("chaum_http_connections_cut_total",
                              "Connections cut off past the deadline of their phase", {"phase"})),
      late_answers_(registry.counters("chaum_http_late_answers_total",
                                      "Deferred answers given after the request had its answer "
                                      "(the deadline's or the stop's), dropped",
                                      {"endpoint"})),
      reloads_(registry.counters("chaum_http_reloads_total", "Reloads on SIGHUP", {"result"})),
      connections_refused_(registry
                               .counters("chaum_http_connections_refused_total",
                                         "Connections refused at the connection limits")
                               .with({})),
      connections_evicted_(
          registry
              .counters("chaum_http_connections_evicted_total",
                        "Connections waiting for a request closed to make room at the limit")
              .with({})) {}

void server_metrics::answered(std::string_view endpoint, unsigned status, double seconds) {
    // A worker thread answers run after run of one endpoint and status: the
    // series of its last answer are kept, so that most answers take no lock
    // (the families never drop these children).
    struct series {
        // The cache belongs to the thread, not to the object, so without the owner a second
        // server_metrics could count into the series of the first.
        const server_metrics *owner = nullptr;
        std::string endpoint;
        unsigned status = 0;
        metrics::counter *count = nullptr;
        metrics::histogram *duration = nullptr;
    };
    thread_local series last;
    // For one endpoint answering 200, 200, 400 on a thread, the second answer reuses the pointers
    // and the third looks them up again.
    if (last.owner != this || last.status != status || last.endpoint != endpoint) {
        const std::string code = std::to_string(status);
        last = {this, std::string(endpoint), status, &requests_.with({endpoint, code}),
                &durations_.with({endpoint})};
    }
    last.count->add();
    last.duration->observe(seconds);
}

// Events at seconds 100, 103, 107 and 111 give a line at 100 with the count 1, then nothing until
// 111, whose line has the count 3.
bool reported_count::add(std::uint64_t &since_last_line) {
    total_.add();
    unlogged_.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t now = now_seconds();
    std::int64_t last = last_line_.load(std::memory_order_relaxed);
    // Zero means no line yet, so the first event is logged at once even if the clock itself reads
    // less than the interval.
    if (now - last < report_interval.count() && last != 0)
        return false;
    // Several threads may find the interval over together; the exchange lets one of them log. The
    // others return false, and their events stay in unlogged_ for whichever line takes them.
    if (!last_line_.compare_exchange_strong(last, now))
        return false;
    // Reading and clearing in one step keeps an event added by another thread from being lost
    // between the two.
    since_last_line = unlogged_.exchange(0);
    return true;
}

} // namespace chaum_service

// SPDX-License-Identifier: Apache-2.0
// The metrics every daemon has, registered by the server on its registry:
//   chaum_http_requests_total{endpoint,status}        answers sent
//   chaum_http_request_duration_seconds{endpoint}     from request line to answer sent
//   chaum_http_refusals_total{endpoint,reason}        4xx and 5xx answers, by reason
//   chaum_http_requests_unanswered_total{termination} requests whose connection ended first
//   chaum_http_connections_cut_total{phase}           connections past a deadline
//   chaum_http_connections_refused_total              connections refused at a limit
//   chaum_http_connections_evicted_total              connections closed to make room at the limit
//   chaum_http_late_answers_total{endpoint}           deferred answers sent after the request had
//   one chaum_http_reloads_total{result}                  SIGHUP reloads, ok or failed
//   chaum_http_connections, chaum_http_requests_in_flight,
//   chaum_http_requests_waiting (deferred, not yet answered),
//   chaum_http_connections_lingering (gauges)
// Requests that match no route count under endpoint "none"; a request the
// HTTP library dropped unanswered counts as unanswered "dropped".
#ifndef CHAUM_SERVICE_SERVER_METRICS_HPP
#define CHAUM_SERVICE_SERVER_METRICS_HPP

#include <atomic>
#include <chrono>
#include <string_view>

#include "metrics.hpp"

namespace chaum_service {

// A count of events that the log reports at most once an interval, each
// line giving the count since the last.
class reported_count {
  public:
    explicit reported_count(metrics::counter &total) : total_(total) {}
    // add counts one event and says whether to log it now, with the count
    // since the last line in |since_last_line|.
    bool add(std::uint64_t &since_last_line);

  private:
    metrics::counter &total_;
    std::atomic<std::int64_t> last_line_{0};
    std::atomic<std::uint64_t> unlogged_{0};
};

class server_metrics {
  public:
    explicit server_metrics(metrics::registry &registry);

    void answered(std::string_view endpoint, unsigned status, double seconds);
    void refused(std::string_view endpoint, std::string_view reason) {
        refusals_.with({endpoint, reason}).add();
    }
    void unanswered(std::string_view termination) {
        unanswered_.with({termination}).add();
    }
    // connection_refused counts one refusal at a connection limit and says
    // whether to log it: at most one line per interval, giving the count
    // since the last.
    bool connection_refused(std::uint64_t &since_last_line) {
        return connections_refused_.add(since_last_line);
    }
    // connection_evicted counts one connection closed to make room at the
    // limit, logged as connection_refused is.
    bool connection_evicted(std::uint64_t &since_last_line) {
        return connections_evicted_.add(since_last_line);
    }
    void reloaded(bool ok) {
        reloads_.with({ok ? "ok" : "failed"}).add();
    }

    metrics::counter_family &cuts() {
        return cuts_;
    }
    metrics::counter_family &late_answers() {
        return late_answers_;
    }
    metrics::registry &registry() {
        return registry_;
    }

  private:
    metrics::registry &registry_;
    metrics::counter_family &requests_;
    metrics::histogram_family &durations_;
    metrics::counter_family &refusals_;
    metrics::counter_family &unanswered_;
    metrics::counter_family &cuts_;
    metrics::counter_family &late_answers_;
    metrics::counter_family &reloads_;
    reported_count connections_refused_;
    reported_count connections_evicted_;
};

} // namespace chaum_service

#endif

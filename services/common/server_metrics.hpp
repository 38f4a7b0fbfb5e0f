// SPDX-License-Identifier: Apache-2.0
// The metrics every daemon has, registered by the server on its registry:
//   chaum_http_requests_total{endpoint,status}        answers sent
//   chaum_http_request_duration_seconds{endpoint}     from request line to answer sent
//   chaum_http_refusals_total{endpoint,reason}        4xx and 5xx answers, by reason
//   chaum_http_requests_unanswered_total{termination} requests whose connection ended first
//   chaum_http_connections_cut_total{phase}           connections past a deadline
//   chaum_http_connections_refused_total              connections refused at a limit
//   chaum_http_reloads_total{result}                  SIGHUP reloads, ok or failed
//   chaum_http_connections, chaum_http_requests_in_flight (gauges)
// Requests that match no route count under endpoint "none".
#ifndef CHAUM_SERVICE_SERVER_METRICS_HPP
#define CHAUM_SERVICE_SERVER_METRICS_HPP

#include <atomic>
#include <chrono>
#include <string_view>

#include "metrics.hpp"

namespace chaum_service {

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
    bool connection_refused(std::uint64_t &since_last_line);
    void reloaded(bool ok) {
        reloads_.with({ok ? "ok" : "failed"}).add();
    }

    metrics::counter_family &cuts() {
        return cuts_;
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
    metrics::counter &connections_refused_;
    metrics::counter_family &reloads_;
    std::atomic<std::int64_t> last_refusal_line_{0};
    std::atomic<std::uint64_t> refused_unlogged_{0};
};

} // namespace chaum_service

#endif

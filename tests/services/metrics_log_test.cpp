// SPDX-License-Identifier: Apache-2.0
// GET /metrics on its own listener, parsed as a scraper reads it, and the
// log, which must hold nothing a request brought.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon_process.hpp"
#include "exposition.hpp"
#include "http_client.hpp"

namespace chaum_test {

namespace {

// Sends a known mix of requests to a daemon and compares what it reports with what was sent. The
// first test scrapes the metrics listener into a map and looks samples up by their full name with
// labels; the second plants a marker in many parts of a request and searches the log for it. Both
// depend on reading late enough: the scrape is repeated until it is the only request in flight,
// and the log is read after the daemon has exited.
TEST(ServiceMetricsEndpoint, CountsRequestsRefusalsAndLatency) {
    constexpr int hellos = 7;
    daemon_process d;
    ASSERT_TRUE(
        d.start({"--threads", "2", "--metrics-listen", "127.0.0.1:0", "--max-body-bytes", "10"}))
        << d.log();
    for (int i = 0; i < hellos; ++i)
        ASSERT_TRUE(fetch(d.address(), get_request("/hello")));
    ASSERT_TRUE(fetch(d.address(), get_request("/nope")));
    ASSERT_TRUE(fetch(d.address(), post_request("/echo", "12345")));
    // One byte over the limit of 10, so it is refused with 413, while the 5 bytes before it pass.
    // The echo counter must therefore show 5, not 16.
    ASSERT_TRUE(fetch(d.address(), post_request("/echo", std::string(11, 'x'))));
    http_connection held;
    // Connected but silent: it raises the number of connections without adding a request in
    // flight.
    ASSERT_TRUE(held.connect(d.address()));

    // A client has its answer a moment before the server counts its request
    // as done, so the scrape is taken again until the last one has ended.
    std::map<std::string, double> samples;
    // A missing sample reads as -1, which no count can be, so an absent series fails its check
    // instead of passing as zero.
    const auto value = [&](const std::string &key) {
        const auto found = samples.find(key);
        return found == samples.end() ? -1.0 : found->second;
    };
    // Gives up after 100 tries, at least a second of waiting; the samples of the last scrape are
    // then checked below and show what was wrong.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto answer = fetch(d.metrics_address(), get_request("/metrics"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        samples = parse_exposition(answer->body);
        if (value("chaum_http_requests_in_flight") == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(value(R"(chaum_http_requests_total{endpoint="hello",status="200"})"), hellos);
    EXPECT_EQ(value(R"(chaum_http_requests_total{endpoint="none",status="404"})"), 1);
    EXPECT_EQ(value(R"(chaum_http_requests_total{endpoint="echo",status="413"})"), 1);
    EXPECT_EQ(value(R"(chaum_http_refusals_total{endpoint="none",reason="not_found"})"), 1);
    EXPECT_EQ(value(R"(chaum_http_refusals_total{endpoint="echo",reason="body_too_large"})"), 1);
    EXPECT_EQ(value("chaum_test_echo_bytes_total"), 5);
    EXPECT_GE(value("chaum_http_connections"), 2);        // the held one and the scrape's own
    EXPECT_EQ(value("chaum_http_requests_in_flight"), 1); // the scrape

    // Buckets are cumulative: each also counts the requests of the smaller bounds, so the values
    // may not fall from one bound to the next. The last, +Inf, must hold all 7 requests.
    double previous = 0;
    for (const char *le : {"0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1",
                           "0.25", "0.5", "1", "2.5", "5", "10", "+Inf"}) {
        // The raw string stops right after le=" and the bound and closing characters follow,
        // giving for example le="0.0005"} at the end of the key.
        const double bucket = value(
            std::string(R"(chaum_http_request_duration_seconds_bucket{endpoint="hello",le=")") +
            le + "\"}");
        EXPECT_GE(bucket, previous) << le;
        previous = bucket;
    }
    EXPECT_EQ(previous, hellos);
    EXPECT_EQ(value(R"(chaum_http_request_duration_seconds_count{endpoint="hello"})"), hellos);
    EXPECT_GT(value(R"(chaum_http_request_duration_seconds_sum{endpoint="hello"})"), 0);

    // Metrics are not on the service's listener, nor the service on theirs.
    EXPECT_EQ(fetch(d.address(), get_request("/metrics"))->status, 404);
    EXPECT_EQ(fetch(d.metrics_address(), get_request("/hello"))->status, 404);
}

TEST(ServiceLog, HoldsNothingThatARequestBrought) {
    const std::string marker = "Mx7q2Zmarker";
    daemon_process d;
    // The debug level makes the daemon write the most it can, and the 2048-byte header limit lets
    // the request with 3000 bytes of padding be refused as well.
    ASSERT_TRUE(d.start({"--threads", "1", "--log-level", "debug", "--max-header-bytes", "2048"}))
        << d.log();
    const std::string requests[] = {
        get_request("/" + marker),
        get_request("/hello?token=" + marker),
        get_request("/gate", "Authorization: PrivateToken token=" + marker + "\r\n"),
        get_request("/gate", "Authorization: a\r\nAuthorization: " + marker + "\r\n"),
        post_request("/echo", marker),
        post_request("/" + marker, marker),
        get_request("/hello", "X-Big: " + marker + std::string(3000, 'a') + "\r\n"),
        get_request("/hello", "X-Huge: " + marker + std::string(100000, 'a') + "\r\n"),
        "GET /" + marker + " HTTP/1.1\r\nbroken header line " + marker + "\r\n\r\n",
    };
    // The answers are ignored, as some of these requests are malformed on purpose; what counts is
    // the log they leave.
    for (const std::string &r : requests)
        fetch(d.address(), r);
    d.signal(SIGTERM);
    ASSERT_EQ(d.wait_exit(5s), 0);
    const std::string log = d.log();
    EXPECT_EQ(log.find(marker), std::string::npos) << log;
    // "listening on " is 13 characters long, so this holds when the first such address in the log
    // is the listener's own and no client's address came before it.
    EXPECT_EQ(log.find("127.0.0.1:"), log.find("listening on 127.0.0.1:") + 13) << log;
    // Each refusal is a line of its own.
    EXPECT_NE(log.find("refused none: 404 not_found"), std::string::npos) << log;
    EXPECT_NE(log.find("refused gate: 401 no_token"), std::string::npos) << log;
    EXPECT_NE(log.find("refused gate: 400 two_authorizations"), std::string::npos) << log;
    EXPECT_NE(log.find("refused none: 431 headers_too_large (answered by the HTTP library)"),
              std::string::npos)
        << log;
}

} // namespace

} // namespace chaum_test

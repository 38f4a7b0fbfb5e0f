// SPDX-License-Identifier: Apache-2.0
// Deferred routes on real sockets, through the test daemon's GET /later
// (answered later by a thread of its own, or never): a worker thread is not
// held while answers wait, the deadline answers the fallback, an answer
// racing the deadline or a client that left is sent exactly once, and a
// stop answers what still waits.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon_process.hpp"
#include "exposition.hpp"
#include "http_client.hpp"

namespace chaum_test {

namespace {

std::string later(int ms) {
    return get_request("/later?ms=" + std::to_string(ms));
}

// Scrapes |d|'s metrics until |key| reads |wanted| (the last request's
// counts land a moment after its answer), for at most a few seconds.
std::map<std::string, double> scrape_until(const daemon_process &d, const std::string &key,
                                           double wanted) {
    std::map<std::string, double> samples;
    for (int attempt = 0; attempt < 300; ++attempt) {
        samples = scrape(d.metrics_address());
        if (sample(samples, key) == wanted)
            break;
        std::this_thread::sleep_for(10ms);
    }
    return samples;
}

TEST(ServiceDeferred, AnswersLaterWithoutHoldingTheWorker) {
    constexpr int waiting = 20;
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1", "--metrics-listen", "127.0.0.1:0", "--later-deadline",
                         "20", "--body-timeout", "0.5"}))
        << d.log();
    // Twenty answers wait on the one worker thread's connections, past the
    // body timeout (which does not run while a handler's answer waits)...
    std::vector<http_connection> held(waiting);
    for (http_connection &c : held) {
        ASSERT_TRUE(c.connect(d.address()));
        ASSERT_TRUE(c.send(later(1500)));
    }
    const auto samples = scrape_until(d, "chaum_http_requests_waiting", waiting);
    EXPECT_EQ(sample(samples, "chaum_http_requests_waiting"), waiting);
    EXPECT_EQ(sample(samples, "chaum_http_requests_in_flight"), waiting + 1);
    // ... while the worker answers others, at once or from the handler.
    const auto hello = fetch(d.address(), get_request("/hello"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->status, 200);
    const auto now = fetch(d.address(), later(0));
    ASSERT_TRUE(now);
    expect_answer(*now, 200, "later\n");
    for (http_connection &c : held) {
        const auto answer = c.read_answer(10s);
        ASSERT_TRUE(answer);
        expect_answer(*answer, 200, "later\n");
    }
    // The connections stay alive for their next request.
    ASSERT_TRUE(held[0].send(later(10)));
    const auto again = held[0].read_answer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    const auto after = scrape_until(d, "chaum_http_requests_in_flight", 1);
    EXPECT_EQ(sample(after, "chaum_http_requests_waiting"), 0);
    EXPECT_EQ(sample(after, R"(chaum_http_requests_total{endpoint="later",status="200"})"),
              waiting + 2);
}

TEST(ServiceDeferred, AnswersTheFallbackAtTheDeadline) {
    daemon_process d;
    ASSERT_TRUE(
        d.start({"--threads", "2", "--metrics-listen", "127.0.0.1:0", "--later-deadline", "0.3"}))
        << d.log();
    const auto answer = fetch(d.address(), get_request("/later?never"));
    ASSERT_TRUE(answer);
    expect_answer(*answer, 503, "no answer in time\n");
    EXPECT_EQ(answer->header("Retry-After"), "1");
    const auto samples = scrape_until(d, "chaum_http_requests_in_flight", 1);
    EXPECT_EQ(sample(samples, R"(chaum_http_refusals_total{endpoint="later",reason="deadline"})"),
              1);
    EXPECT_EQ(sample(samples, "chaum_http_requests_waiting"), 0);
    EXPECT_TRUE(d.wait_log("refused later: 503 deadline", 2s)) << d.log();
}

// Answers due from well before to well after the deadline: each request
// gets one answer, the handler's (200) or the fallback (503), and every
// handler's answer that lost the race is counted as late and not sent.
TEST(ServiceDeferred, SendsExactlyOneAnswerWhenTheAnswerRacesTheDeadline) {
    constexpr int clients = 16;
    constexpr int per_client = 12;
    constexpr int deadline_ms = 100;
    daemon_process d;
    ASSERT_TRUE(
        d.start({"--threads", "2", "--metrics-listen", "127.0.0.1:0", "--later-deadline", "0.1"}))
        << d.log();
    std::atomic<int> ok{0};
    std::atomic<int> fallbacks{0};
    std::atomic<int> other{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < clients; ++t)
        senders.emplace_back([&, t] {
            http_connection c;
            if (!c.connect(d.address())) {
                other.fetch_add(per_client);
                return;
            }
            for (int i = 0; i < per_client; ++i) {
                // From 0.2 to 1.8 times the deadline.
                const int ms = deadline_ms / 5 + (t * per_client + i) * 8 % (deadline_ms * 8 / 5);
                std::optional<http_answer> answer;
                if (c.send(later(ms)))
                    answer = c.read_answer(5s);
                if (!answer)
                    other.fetch_add(1);
                else if (answer->status == 200)
                    ok.fetch_add(1);
                else if (answer->status == 503)
                    fallbacks.fetch_add(1);
                else
                    other.fetch_add(1);
            }
        });
    for (std::thread &s : senders)
        s.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(ok.load(), 0);
    EXPECT_GT(fallbacks.load(), 0);
    // The late answers come after their fallbacks, within the longest delay.
    scrape_until(d, R"(chaum_http_late_answers_total{endpoint="later"})", fallbacks.load());
    const auto samples = scrape_until(d, "chaum_http_requests_in_flight", 1);
    EXPECT_EQ(sample(samples, R"(chaum_http_requests_total{endpoint="later",status="200"})"),
              ok.load());
    EXPECT_EQ(sample(samples, R"(chaum_http_requests_total{endpoint="later",status="503"})"),
              fallbacks.load());
    EXPECT_EQ(sample(samples, R"(chaum_http_late_answers_total{endpoint="later"})"),
              fallbacks.load());
    EXPECT_EQ(sample(samples, "chaum_http_requests_waiting"), 0);
    EXPECT_EQ(sample(samples, "chaum_http_requests_in_flight"), 1);
}

TEST(ServiceDeferred, ForgetsARequestWhoseClientLeft) {
    constexpr int leaving = 20;
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "2", "--metrics-listen", "127.0.0.1:0"})) << d.log();
    for (int i = 0; i < leaving; ++i) {
        http_connection c;
        ASSERT_TRUE(c.connect(d.address()));
        // Half are answered after the client left, half at the deadline.
        ASSERT_TRUE(c.send(i % 2 == 0 ? later(100) : get_request("/later?never")));
    }
    // The connections close a moment after their requests end.
    EXPECT_EQ(sample(scrape_until(d, "chaum_http_requests_in_flight", 1),
                     "chaum_http_requests_in_flight"),
              1);
    const auto samples = scrape_until(d, "chaum_http_connections", 1);
    EXPECT_EQ(sample(samples, "chaum_http_connections"), 1);
    EXPECT_EQ(sample(samples, "chaum_http_requests_waiting"), 0);
    EXPECT_EQ(sample(samples, "chaum_http_requests_in_flight"), 1);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(5s), 0) << d.log();
}

struct stop_case {
    const char *name;
    const char *deadline;     // --later-deadline
    const char *grace_period; // --grace-period
};

// A stop answers requests still waiting: at their deadline within the
// grace period, else with the fallback at its end; either way the daemon
// exits 0 well before the longer of the two.
TEST(ServiceDeferred, StopAnswersTheRequestsStillWaiting) {
    constexpr int waiting = 5;
    const stop_case cases[] = {
        {"deadline_within_grace", "0.5", "20"},
        {"grace_ends_first", "20", "0.5"},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        daemon_process d;
        ASSERT_TRUE(d.start({"--threads", "2", "--metrics-listen", "127.0.0.1:0",
                             "--later-deadline", c.deadline, "--grace-period", c.grace_period}))
            << d.log();
        std::vector<http_connection> held(waiting);
        for (http_connection &h : held) {
            ASSERT_TRUE(h.connect(d.address()));
            ASSERT_TRUE(h.send(get_request("/later?never")));
        }
        scrape_until(d, "chaum_http_requests_waiting", waiting);
        d.signal(SIGTERM);
        for (http_connection &h : held) {
            const auto answer = h.read_answer(10s);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 503);
            EXPECT_EQ(answer->header("Connection"), "close");
        }
        EXPECT_EQ(d.wait_exit(10s), 0) << d.log();
    }
}

} // namespace

} // namespace chaum_test

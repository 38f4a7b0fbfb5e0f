// SPDX-License-Identifier: Apache-2.0
// The limits on real sockets: sizes refused before a body is read, the
// watchdog's total times against clients sending a byte at a time, the
// connection limits and the room made at them, a real request answered
// beside a thousand idle and a hundred slow connections, and requests the
// HTTP library refuses or drops, which leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <thread>

#include "daemon_process.hpp"
#include "exposition.hpp"
#include "http_client.hpp"

namespace chaum_test {

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct size_case {
    const char *name;
    std::string request;
    int status;
    const char *body; // expected, or nullptr for the library's own answers
};

TEST(ServiceLimits, RefusesSizesAndFramingBeforeTheHandler) {
    daemon_process d;
    ASSERT_TRUE(
        d.start({"--threads", "1", "--max-body-bytes", "1000", "--max-header-bytes", "4096"}))
        << d.log();
    const std::string big_header = "X-Big: " + std::string(5000, 'a') + "\r\n";
    const std::string huge_header = "X-Huge: " + std::string(100 * 1024, 'a') + "\r\n";
    const size_case cases[] = {
        {"body_at_limit", post_request("/echo", std::string(1000, 'b')), 200, nullptr},
        {"body_over_limit", post_request("/echo", std::string(1001, 'b')), 413,
         "request body too large\n"},
        {"headers_over_limit", get_request("/hello", big_header), 431,
         "request headers too large\n"},
        // Far beyond the limit the library refuses before the headers are in.
        {"header_of_100_KiB", get_request("/hello", huge_header), 431, nullptr},
        {"chunked_body",
         "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         411, "a body needs a Content-Length\n"},
        {"two_lengths",
         "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400,
         nullptr},
        {"body_over_limit_unrouted", post_request("/nope", std::string(2000, 'b')), 404,
         "not found\n"},
        {"body_unrouted", post_request("/nope", std::string(500, 'b')), 404, "not found\n"},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = fetch(d.address(), c.request);
        ASSERT_TRUE(answer);
        expect_answer(*answer, c.status, c.body);
    }
}

TEST(ServiceLimits, AnswersAnOversizedBodyWithoutReadingIt) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1", "--max-body-bytes", "1000"})) << d.log();
    for (const char *expect : {"", "Expect: 100-continue\r\n"}) {
        SCOPED_TRACE(expect);
        http_connection c;
        ASSERT_TRUE(c.connect(d.address()));
        // A megabyte announced, a few bytes sent: the answer comes anyway,
        // and the connection closes rather than wait for the rest.
        ASSERT_TRUE(c.send(std::string("POST /echo HTTP/1.1\r\nHost: t\r\n") + expect +
                           "Content-Length: 1000000\r\n\r\n" + std::string(100, 'b')));
        const auto start = clock_type::now();
        const auto answer = c.read_answer(3s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 413);
        EXPECT_LT(seconds_since(start), 1.0);
        EXPECT_TRUE(c.wait_closed(2s));
    }
}

// Sends |first|, then one byte of |drip| every |interval| until the server
// closes; gives the seconds from the first byte to the close, or -1 when
// the drip ran out first.
double drip_until_closed(const std::string &address, const std::string &first,
                         const std::string &drip, std::chrono::milliseconds interval) {
    http_connection c;
    if (!c.connect(address) || !c.send(first))
        return -1;
    const auto start = clock_type::now();
    for (const char byte : drip) {
        if (c.wait_closed(interval) || !c.send(std::string(1, byte)))
            return seconds_since(start);
    }
    return -1;
}

TEST(ServiceLimits, CutsOffBodiesAndHeadersSentAByteASecond) {
    // The idle timeout (5 s) is far above the second between bytes, so only
    // the total-time limits (2 s) can end these connections.
    daemon_process d;
    ASSERT_TRUE(d.start(
        {"--threads", "2", "--idle-timeout", "5", "--headers-timeout", "2", "--body-timeout", "2"}))
        << d.log();
    const std::string endless(60, 'x');
    double body_cut = -1;
    double headers_cut = -1;
    std::thread body([&] {
        body_cut = drip_until_closed(d.address(),
                                     "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 60\r\n\r\n",
                                     endless, 1s);
    });
    std::thread headers([&] {
        headers_cut =
            drip_until_closed(d.address(), "GET /hello HTTP/1.1\r\nX-Slow: ", endless, 1s);
    });
    // Meanwhile a kept-alive connection gets the idle time and then the
    // headers' after its answer, and is not cut at the headers' alone.
    // (No ASSERT here: the threads must be joined.)
    http_connection kept;
    EXPECT_TRUE(kept.connect(d.address()));
    EXPECT_TRUE(kept.send(get_request("/hello")));
    EXPECT_TRUE(kept.read_answer());
    EXPECT_FALSE(kept.wait_closed(2500ms));
    EXPECT_TRUE(kept.send(get_request("/hello")));
    EXPECT_TRUE(kept.read_answer());
    body.join();
    headers.join();
    EXPECT_GE(body_cut, 1.9);
    EXPECT_LE(body_cut, 3.5);
    EXPECT_GE(headers_cut, 1.9);
    EXPECT_LE(headers_cut, 3.5);
}

// Opens |count| connections that have each had an answer, so that the
// server has surely accepted them all.
std::vector<http_connection> answered_connections(const std::string &address, int count) {
    std::vector<http_connection> held(count);
    for (http_connection &c : held) {
        EXPECT_TRUE(c.connect(address));
        EXPECT_TRUE(c.send(get_request("/hello")));
        EXPECT_TRUE(c.read_answer());
    }
    return held;
}

TEST(ServiceLimits, RefusesConnectionsOverThePerAddressLimit) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1", "--max-connections-per-address", "3"})) << d.log();
    std::vector<http_connection> held = answered_connections(d.address(), 3);
    http_connection over;
    ASSERT_TRUE(over.connect(d.address()));
    over.send(get_request("/hello"));
    EXPECT_TRUE(over.wait_closed(2s));
    held[0].close();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fetch(d.address(), get_request("/hello")));
    EXPECT_TRUE(d.wait_log("connections refused at the connection limits", 2s)) << d.log();
}

TEST(ServiceLimits, MakesRoomAtTheTotalLimitByClosingTheLongestWaiting) {
    daemon_process d;
    ASSERT_TRUE(
        d.start({"--threads", "1", "--max-connections", "2", "--metrics-listen", "127.0.0.1:0"}))
        << d.log();
    std::vector<http_connection> held = answered_connections(d.address(), 2);
    // Over the total, the connection idle the longest makes room.
    const auto answer = fetch(d.address(), get_request("/hello"), 3s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(held[0].wait_closed(2s));
    ASSERT_TRUE(held[1].send(get_request("/hello")));
    EXPECT_TRUE(held[1].read_answer());
    EXPECT_GE(sample(scrape(d.metrics_address()), "chaum_http_connections_evicted_total"), 1);
    EXPECT_TRUE(d.wait_log("closed to make room at the connection limit", 2s)) << d.log();
}

TEST(ServiceLimits, KeepsBusyConnectionsAtTheTotalLimit) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1", "--max-connections", "2", "--later-deadline", "20"}))
        << d.log();
    // Busy connections are not closed; beyond the limit and the one more a
    // worker accepts, the next waits until they have answers and wait for
    // a request again.
    std::vector<http_connection> busy(3);
    for (http_connection &c : busy) {
        ASSERT_TRUE(c.connect(d.address()));
        ASSERT_TRUE(c.send(get_request("/later?ms=2000")));
    }
    std::this_thread::sleep_for(200ms);
    http_connection over;
    ASSERT_TRUE(over.connect(d.address()));
    ASSERT_TRUE(over.send(get_request("/hello")));
    EXPECT_FALSE(over.read_answer(1s));
    EXPECT_TRUE(over.read_answer(10s));
    for (http_connection &c : busy) {
        const auto answer = c.read_answer(10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

// 4,200 clients from eight addresses send their headers a byte a second,
// past the limit of 4,096: each newcomer makes room by closing the client
// that has waited longest, so a new client is answered at once (the
// latency is the HTTP load script's to measure; here a generous bound).
TEST(ServiceLimits, AnswersANewClientAtTheLimitAmongThousandsOfSlowOnes) {
    constexpr int slow_count = 4200;
    if (!raise_open_files(slow_count + 512))
        GTEST_SKIP() << "the descriptor limit is too low for this test";
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "2", "--metrics-listen", "127.0.0.1:0", "--headers-timeout",
                         "60", "--idle-timeout", "60"}))
        << d.log();
    std::vector<std::string> sources;
    for (int i = 1; i <= 8; ++i)
        sources.push_back("127.0.0." + std::to_string(i));
    const slow_crowd crowd(d.address(), 0, slow_count, "GET /hello HTTP/1.1\r\nX-Slow: ", 1s,
                           sources);
    ASSERT_TRUE(crowd.ok());
    for (const char *source : {"127.0.0.9", "127.0.0.1"}) {
        SCOPED_TRACE(source);
        http_connection c;
        ASSERT_TRUE(c.connect(d.address(), source));
        ASSERT_TRUE(c.send(get_request("/hello")));
        const auto answer = c.read_answer(5s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_GE(sample(scrape(d.metrics_address()), "chaum_http_connections_evicted_total"),
              slow_count - 4096);
}

struct hostile_case {
    const char *name;
    std::string request;
    int status;         // 0: the library drops it unanswered
    const char *series; // the series that counts it
};

// Requests the HTTP library refuses itself, or drops without completing
// them, a thousand times each: nothing of them stays (the in-flight gauge,
// and under ASan the leak report at the exit), and the stop is prompt.
TEST(ServiceLimits, LeavesNothingOfRequestsTheLibraryRefusesOrDrops) {
    constexpr int times = 1000;
    const std::string cookie_30k = "Cookie: " + std::string(30000, 'c') + "\r\n";
    // Within the header limit, but its copy does not fit the connection's pool.
    const std::string cookie_14k = "Cookie: " + std::string(14000, 'c') + "\r\n";
    const hostile_case cases[] = {
        {"cookie_30k_without_host", "GET / HTTP/1.1\r\n" + cookie_30k + "\r\n", 431,
         R"(chaum_http_refusals_total{endpoint="none",reason="headers_too_large"})"},
        {"cookie_14k_without_host", "GET / HTTP/1.1\r\n" + cookie_14k + "\r\n", 431,
         R"(chaum_http_refusals_total{endpoint="none",reason="headers_too_large"})"},
        {"cookie_14k_and_bad_length",
         "GET / HTTP/1.1\r\nHost: t\r\n" + cookie_14k + "Content-Length: x\r\n\r\n", 0,
         R"(chaum_http_requests_unanswered_total{termination="dropped"})"},
    };
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "2", "--metrics-listen", "127.0.0.1:0"})) << d.log();
    std::map<std::string, double> counted;
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < times; ++i) {
            http_connection h;
            ASSERT_TRUE(h.connect(d.address()));
            ASSERT_TRUE(h.send(c.request));
            const auto answer = h.read_answer(5s);
            ASSERT_EQ(answer ? answer->status : 0, c.status);
            ASSERT_TRUE(h.wait_closed(5s));
        }
        counted[c.series] += times;
        std::map<std::string, double> samples;
        for (int attempt = 0; attempt < 100; ++attempt) {
            samples = scrape(d.metrics_address());
            if (sample(samples, c.series) >= counted[c.series] &&
                sample(samples, "chaum_http_connections") == 1)
                break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(sample(samples, c.series), counted[c.series]);
        EXPECT_EQ(sample(samples, "chaum_http_requests_in_flight"), 1); // the scrape
        EXPECT_EQ(sample(samples, "chaum_http_connections"), 1);
    }
    const auto start = clock_type::now();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(5s), 0) << d.log();
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(ServiceLimits, AnswersBesideAThousandIdleAndAHundredSlowConnections) {
    constexpr int idle_count = 1000;
    constexpr int slow_count = 100;
    if (!raise_open_files(idle_count + slow_count + 256))
        GTEST_SKIP() << "the descriptor limit is too low for this test";
    daemon_process d;
    ASSERT_TRUE(
        d.start({"--threads", "2", "--max-connections", "4096", "--max-connections-per-address",
                 "0", "--headers-timeout", "30", "--idle-timeout", "30"}))
        << d.log();
    const slow_crowd crowd(d.address(), idle_count, slow_count,
                           "GET /hello HTTP/1.1\r\nX-Slow: ", 100ms);
    ASSERT_TRUE(crowd.ok());
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = clock_type::now();
        const auto answer = fetch(d.address(), get_request("/hello"), 5s);
        slowest = std::max(slowest, seconds_since(start));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_LT(slowest, 1.0);
}

} // namespace

} // namespace chaum_test

// SPDX-License-Identifier: Apache-2.0
// The limits on real sockets: sizes refused before a body is read, the
// watchdog's total times against clients sending a byte at a time, the
// connection limits, and a real request answered beside a thousand idle and
// a hundred slow connections.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "daemon_process.hpp"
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

TEST(ServiceLimits, RefusesConnectionsOverTheTotalLimit) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1", "--max-connections", "2"})) << d.log();
    std::vector<http_connection> held = answered_connections(d.address(), 2);
    http_connection over;
    ASSERT_TRUE(over.connect(d.address()));
    over.send(get_request("/hello"));
    // Over the total, the library stops accepting until one closes.
    EXPECT_FALSE(over.read_answer(500ms));
    held[0].close();
    EXPECT_TRUE(over.read_answer(3s));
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

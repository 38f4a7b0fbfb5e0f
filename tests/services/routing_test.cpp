// SPDX-License-Identifier: Apache-2.0
// Routing and what a handler sees, on the test daemon over real sockets:
// statuses, Allow, HEAD, query and headers (case and repeats), keep-alive,
// the per-worker state, a throwing handler, and the command line.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "daemon_process.hpp"
#include "http_client.hpp"

namespace chaum_test {

namespace {

// Starts a daemon process for each test and judges it by what comes back over its socket, or by
// its exit status and log. A test that talks to it calls start first, since address is used only
// once the daemon is up. Single exchanges go through fetch; tests about what stays on the wire
// between answers hold one http_connection and read each answer before sending again. The command
// line tests use run instead, which gives the exit status, and then look into the log.
struct route_case {
    const char *name;
    std::string request;
    int status;
    const char *body;  // expected body, or nullptr to skip
    const char *allow; // expected Allow, or nullptr
};

// Allow names HEAD wherever GET is served, though no case asks for it as a separate route, and a
// path with two methods lists both. A path must match whole, so /hello/more is unknown, while a
// query is cut off before matching. One daemon serves the whole table, so the cases must not
// depend on each other.
TEST(ServiceRouting, AnswersEachRouteAndRefusesOthers) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "2"})) << d.log();
    const route_case cases[] = {
        {"get", get_request("/hello"), 200, "hello\n", nullptr},
        {"post_echo", post_request("/echo", "abc"), 200, "abc", nullptr},
        {"empty_body", post_request("/echo", ""), 200, "", nullptr},
        {"unknown_path", get_request("/nope"), 404, "not found\n", nullptr},
        {"path_prefix_only", get_request("/hello/more"), 404, "not found\n", nullptr},
        {"query_is_not_path", get_request("/hello?x=1"), 200, "hello\n", nullptr},
        {"wrong_method", post_request("/hello", "x"), 405, "method not allowed\n", "GET, HEAD"},
        {"wrong_method_two_routes", "DELETE /inspect HTTP/1.1\r\nHost: t\r\n\r\n", 405, nullptr,
         "GET, HEAD, POST"},
        {"put_echo", "PUT /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 405, nullptr,
         "POST"},
        {"handler_throws", get_request("/throw"), 500, "internal error\n", nullptr},
    };
    for (const route_case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = fetch(d.address(), c.request);
        // The answer is dereferenced next, so a missing one ends the whole test and the remaining
        // cases do not run.
        ASSERT_TRUE(answer);
        expect_answer(*answer, c.status, c.body);
        if (c.allow != nullptr) {
            EXPECT_EQ(answer->header("Allow"), c.allow);
        }
        // Covers the 404, 405 and 500 cases alike, including those whose body is not compared.
        if (c.status >= 400) {
            EXPECT_EQ(answer->header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
}

TEST(ServiceRouting, HeadAnswersAsGetWithoutTheBody) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1"})) << d.log();
    http_connection c;
    ASSERT_TRUE(c.connect(d.address()));
    ASSERT_TRUE(c.send("HEAD /hello HTTP/1.1\r\nHost: t\r\n\r\n"));
    const auto head = c.read_answer(5s, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // The length of "hello\n", five letters and the newline, as a GET would announce it, although
    // no such bytes follow.
    EXPECT_EQ(head->header("Content-Length"), "6");
    // Nothing of a body may follow: the next answer on the connection is whole.
    ASSERT_TRUE(c.send(get_request("/hello")));
    // Stray body bytes after the HEAD answer would stand where this status line is expected and
    // spoil the read.
    const auto get = c.read_answer();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body, "hello\n");
}

// Query pairs keep the order they were sent in, b before a; %20 is decoded to a space, and flag
// without an equals sign has an empty value. Header names match in any case, so X-Twice and
// x-TWICE count as one header given twice.
TEST(ServiceRequest, ShowsQueryHeadersAndClient) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1"})) << d.log();
    const auto answer =
        fetch(d.address(), get_request("/inspect?b=2&a=x%20y&flag",
                                       "x-once: v1\r\nX-Twice: 1\r\nx-TWICE: 2\r\n"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "method GET\npath /inspect\nendpoint inspect\n"
                            "query b=2\nquery a=x y\nquery flag=\n"
                            "x-once one v1\nx-twice many 2\nclient 127.0.0.1\nbody 0\n");
    const auto none = fetch(d.address(), post_request("/inspect", "12345"));
    ASSERT_TRUE(none);
    // Absent headers are told apart from present ones. The space after the first none is part of
    // the expected text, where a value would stand.
    EXPECT_NE(none->body.find("x-once none \nx-twice none 0\n"), std::string::npos);
    EXPECT_NE(none->body.find("body 5\n"), std::string::npos);
}

// All five requests share one connection. The four body bytes posted to the unknown path must be
// consumed with that request, or they would be taken for the start of the next one.
TEST(ServiceRequest, KeepsTheConnectionAliveAcrossAnswersAndRefusals) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1"})) << d.log();
    http_connection c;
    ASSERT_TRUE(c.connect(d.address()));
    // Refusals without a body are answered at the request's end, so the
    // connection serves the next request.
    for (const std::string &r :
         {get_request("/hello"), get_request("/nope"), post_request("/nope", "body"),
          post_request("/hello", ""), post_request("/echo", "x")}) {
        ASSERT_TRUE(c.send(r));
        const auto answer = c.read_answer();
        ASSERT_TRUE(answer) << r;
        EXPECT_NE(answer->header("Connection"), "close");
    }
}

// Sixteen clients send 20 requests each, 320 in all, to four workers, and the bodies show which
// worker answered.
TEST(ServiceWorkers, EachWorkerThreadHasItsOwnState) {
    constexpr int threads = 4;
    constexpr int clients = 16;
    constexpr int requests_each = 20;
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", std::to_string(threads)})) << d.log();
    // Sized before the threads start, so it never moves under them; each thread appends to its own
    // entry and no lock is needed.
    std::vector<std::vector<std::string>> bodies(clients);
    std::vector<std::thread> running;
    for (int i = 0; i < clients; ++i)
        running.emplace_back([&, i] {
            for (int k = 0; k < requests_each; ++k) {
                // A new connection for each request gives the daemon 320 connections to spread
                // over its workers, not just 16.
                http_connection c;
                // A failure is skipped here without a report from the thread; it shows up later as
                // an answered count below 320.
                if (!c.connect(d.address()) || !c.send(get_request("/worker")))
                    continue;
                if (auto a = c.read_answer())
                    bodies[i].push_back(a->body);
            }
        });
    // The bodies may be read only after every thread has finished writing.
    for (std::thread &t : running)
        t.join();
    std::set<std::string> seen;
    int answered = 0;
    for (const auto &list : bodies)
        for (const std::string &b : list) {
            ++answered;
            seen.insert(b);
        }
    EXPECT_EQ(answered, clients * requests_each);
    ASSERT_FALSE(seen.empty());
    // An upper bound, not an equality, because a worker may happen to get no connection. More than
    // four distinct bodies would mean that a worker's text changes between requests.
    EXPECT_LE(seen.size(), static_cast<std::size_t>(threads));
    for (const std::string &b : seen) {
        SCOPED_TRACE(b);
        const int index = std::atoi(b.c_str() + 7);
        EXPECT_TRUE(b.size() > 10 && b.substr(b.size() - 3) == "ok\n");
        EXPECT_GE(index, 0);
        EXPECT_LT(index, threads);
    }
}

TEST(ServiceCommandLine, HelpListsEverySharedFlag) {
    daemon_process d;
    EXPECT_EQ(d.run({"--help"}), 0);
    const std::string help = d.log();
    for (const char *flag :
         {"--listen", "--metrics-listen", "--socket-mode", "--socket-group", "--threads",
          "--max-connections", "--max-connections-per-address", "--idle-timeout",
          "--headers-timeout", "--body-timeout", "--max-body-bytes", "--max-header-bytes",
          "--grace-period", "--log-level", "--log-file", "--value-file"})
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

// 64 is EX_USAGE in sysexits.h. The values fail in different ways: port 99999 exceeds 65535, 0999
// is not octal, and unix: has no path.
TEST(ServiceCommandLine, RefusesBadValuesWithStatus64) {
    const std::vector<std::vector<std::string>> bad = {
        {"--listen", "localhost"},    {"--listen", "[::1]:99999"}, {"--metrics-listen", "unix:"},
        {"--threads", "0"},           {"--threads", "100000"},     {"--headers-timeout", "0"},
        {"--idle-timeout", "0"},      {"--log-level", "loud"},     {"--socket-mode", "0999"},
        {"--max-header-bytes", "10"}, {"--no-such-flag"},
    };
    for (const auto &args : bad) {
        // The unknown flag comes without a value, so args[1] is read only when it exists.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        daemon_process d;
        EXPECT_EQ(d.run(args), 64) << d.log();
    }
}

// 71 is EX_OSERR in sysexits.h. The first daemon must stay alive until the second has tried its
// address, which is why both live to the end of the test.
TEST(ServiceCommandLine, CannotListenExits71) {
    daemon_process first;
    ASSERT_TRUE(first.start({"--threads", "1"})) << first.log();
    daemon_process second;
    EXPECT_EQ(second.run({"--listen", first.address()}), 71);
    EXPECT_NE(second.log().find("cannot listen on " + first.address()), std::string::npos)
        << second.log();
}

} // namespace

} // namespace chaum_test

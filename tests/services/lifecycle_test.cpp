// SPDX-License-Identifier: Apache-2.0
// Signals and Unix sockets: SIGHUP's reload beside live connections,
// SIGTERM and SIGINT with a request in flight, the grace period, and a
// socket path that is taken only when free or stale.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "daemon_process.hpp"
#include "http_client.hpp"

namespace chaum_test {

namespace {

constexpr const char *setpriv = "/usr/bin/setpriv";

// Each test starts a daemon_process of its own, talks to the address it reports, and judges it by
// answers, log text and exit status. Requests to /slow keep the server busy for a chosen time, and
// a short sleep between sending one and signalling lets it reach the server first, so that order
// must stay. Log lines serve as sync points: what a signal changed is checked once the daemon has
// reported it. Where a test needs files, its temp_folder is declared before the daemon and so
// outlives it.
void write_file(const std::string &path, const std::string &text) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before a caller goes on to send SIGHUP.
    std::ofstream(path, std::ios::trunc) << text;
}

// Failures come back as text that no value file here holds, so a comparison with "one\n" fails
// with a readable reason. Reusing the caller's connection also proves that it is still open.
std::string value_of(http_connection &c) {
    if (!c.send(get_request("/value")))
        return "(closed)";
    const auto answer = c.read_answer();
    return answer ? answer->body : "(no answer)";
}

TEST(ServiceSignals, ReloadKeepsConnectionsAndTheOldValueOnFailure) {
    temp_folder folder;
    const std::string file = folder.path() + "/value";
    write_file(file, "one\n");
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "2", "--value-file", file})) << d.log();
    http_connection kept;
    ASSERT_TRUE(kept.connect(d.address()));
    EXPECT_EQ(value_of(kept), "one\n");

    // A request in flight across the reload still gets its answer.
    http_connection slow;
    ASSERT_TRUE(slow.connect(d.address()));
    ASSERT_TRUE(slow.send(get_request("/slow?ms=800")));
    write_file(file, "two\n");
    // Lets the server take up the slow request, which then has about 700 of its 800 ms left when
    // SIGHUP arrives.
    std::this_thread::sleep_for(100ms);
    d.signal(SIGHUP);
    ASSERT_TRUE(d.wait_log("reloaded", 3s)) << d.log();
    EXPECT_EQ(value_of(kept), "two\n");
    const auto slept = slow.read_answer();
    ASSERT_TRUE(slept);
    EXPECT_EQ(slept->body, "slept\n");

    // An empty file makes the reload fail, so the value read next must still be the one from the
    // last good reload.
    write_file(file, "");
    d.signal(SIGHUP);
    ASSERT_TRUE(d.wait_log("reload failed; keeping the previous configuration", 3s)) << d.log();
    EXPECT_NE(d.log().find("value file: missing or empty"), std::string::npos);
    EXPECT_EQ(value_of(kept), "two\n");
    // A zero wait only polls: the failed reload must not have ended the daemon.
    EXPECT_FALSE(d.wait_exit(0ms));
}

// The parameter is the signal number, so both signals are held to the same behaviour.
class ServiceStop : public testing::TestWithParam<int> {};

TEST_P(ServiceStop, FinishesTheRequestInFlightAndExitsZero) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "2", "--grace-period", "10"})) << d.log();
    http_connection idle;
    ASSERT_TRUE(idle.connect(d.address()));
    ASSERT_TRUE(idle.send(get_request("/hello")));
    // Reading the answer first makes this a connection the server has accepted and kept alive, not
    // one still waiting to be accepted.
    ASSERT_TRUE(idle.read_answer());
    http_connection busy;
    ASSERT_TRUE(busy.connect(d.address()));
    ASSERT_TRUE(busy.send(get_request("/slow?ms=1000")));
    // The signal lands with about 800 of the 1000 ms still to run, far inside the 10 s grace
    // period, so the request has time to finish.
    std::this_thread::sleep_for(200ms);

    d.signal(GetParam());
    // The idle kept-alive connection is closed, new ones are refused, and
    // the request in flight is answered, with Connection: close.
    EXPECT_TRUE(idle.wait_closed(2s));
    ASSERT_TRUE(d.wait_log("stopping", 2s)) << d.log();
    http_connection late;
    EXPECT_FALSE(late.connect(d.address()));
    const auto answer = busy.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "slept\n");
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_EQ(d.wait_exit(5s), 0) << d.log();
    // The message for requests ended by the grace period contains "cut off"; its absence shows
    // that the stop was an orderly one.
    EXPECT_EQ(d.log().find("cut off"), std::string::npos) << d.log();
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStop, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int> &info) {
                             return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

// Clients that send their next request as soon as an answer is in, as a
// load generator does, until their connection is refused: every request
// sent is answered, none is met by a closed connection.
TEST(ServiceSignals, StopUnderLoadLosesNoRequest) {
    constexpr int clients = 16;
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "2"})) << d.log();
    std::atomic<int> answered{0};
    std::atomic<int> lost{0};
    std::vector<std::thread> running;
    // The threads share the daemon and both counters by reference, hence the atomics, and they
    // must be joined before this scope ends. That is why no ASSERT stands between here and the
    // joins.
    for (int i = 0; i < clients; ++i)
        running.emplace_back([&] {
            http_connection c;
            for (;;) {
                if (!c.connected() && !c.connect(d.address()))
                    return;
                // A failed send is not counted as lost, since the server may simply have closed an
                // idle connection; the client reconnects and tries again. A request counts as lost
                // once it was sent and no answer came.
                if (!c.send(get_request("/slow?ms=5"))) {
                    c.close();
                    continue;
                }
                const auto answer = c.read_answer();
                if (!answer) {
                    ++lost;
                    return;
                }
                ++answered;
                if (answer->header("Connection") == "close")
                    c.close();
            }
        });
    std::this_thread::sleep_for(500ms);
    d.signal(SIGTERM);
    for (std::thread &t : running)
        t.join();
    EXPECT_EQ(lost.load(), 0);
    // More than 16 answers from 16 clients means that at least one client got a second answer, so
    // the stop did meet repeated requests.
    EXPECT_GT(answered.load(), clients);
    EXPECT_EQ(d.wait_exit(5s), 0) << d.log();
}

TEST(ServiceSignals, StopsAtTheEndOfTheGracePeriod) {
    daemon_process d;
    ASSERT_TRUE(d.start({"--threads", "1", "--grace-period", "0.3"})) << d.log();
    http_connection busy;
    ASSERT_TRUE(busy.connect(d.address()));
    ASSERT_TRUE(busy.send(get_request("/slow?ms=1500")));
    // The signal comes at about 200 ms and the grace period ends near 500 ms, while the request
    // needs 1500 ms, so it is certain to be cut off. The exit status is still 0.
    std::this_thread::sleep_for(200ms);
    d.signal(SIGTERM);
    ASSERT_TRUE(d.wait_log("1 requests in flight cut off at the end of the grace period", 2s))
        << d.log();
    EXPECT_EQ(d.wait_exit(5s), 0) << d.log();
}

TEST(ServiceUnixSocket, ServesOnASocketItMakesAndRemoves) {
    temp_folder folder;
    const std::string path = folder.path() + "/s";
    daemon_process d;
    ASSERT_TRUE(d.start({"--listen", "unix:" + path, "--socket-mode", "0600"})) << d.log();
    EXPECT_EQ(d.address(), "unix:" + path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits and leaves the permissions to compare with --socket-mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto answer = fetch(d.address(), get_request("/inspect"));
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("client unix\n"), std::string::npos);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(5s), 0);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

// A group the test may give files to besides its own: any as root (the
// proxy's www-data, or nogroup), its own otherwise; with its id.
std::pair<std::string, gid_t> group_to_give() {
    for (const char *name : {"www-data", "nogroup"})
        if (const group *g = ::getgrnam(name); g != nullptr && ::geteuid() == 0)
            return {name, g->gr_gid};
    const group *own = ::getgrgid(::getegid());
    return {own != nullptr ? own->gr_name : "", ::getegid()};
}

TEST(ServiceUnixSocket, GivesItsSocketToTheProxysGroup) {
    temp_folder folder;
    const std::string path = folder.path() + "/s";
    const auto [name, gid] = group_to_give();
    ASSERT_FALSE(name.empty());
    daemon_process d;
    ASSERT_TRUE(d.start({"--listen", "unix:" + path, "--socket-group", name})) << d.log();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_TRUE(fetch(d.address(), get_request("/hello")));

    // A group that does not exist is a wrong command line, named.
    daemon_process none;
    EXPECT_EQ(none.run({"--listen", "unix:" + folder.path() + "/n", "--socket-group",
                        "chaum-no-such-group"}),
              64);
    EXPECT_NE(none.log().find("no group chaum-no-such-group"), std::string::npos) << none.log();
}

// A group the daemon's user is not in cannot have its socket: the start
// stops and says which group (as root, the daemon runs as nobody for it).
TEST(ServiceUnixSocket, RefusesAGroupItMayNotGiveTheSocketTo) {
    temp_folder folder;
    ::chmod(folder.path().c_str(), 0777);
    const bool root = ::geteuid() == 0;
    if (root && ::access(setpriv, X_OK) != 0)
        GTEST_SKIP() << "no setpriv to run the daemon as nobody";
    const group *target = ::getgrgid(0);
    ASSERT_NE(target, nullptr);
    if (!root && ::getegid() == 0)
        GTEST_SKIP() << "the test runs in group 0";
    daemon_process d = root ? daemon_process(setpriv, {"--reuid=65534", "--regid=65534",
                                                       "--clear-groups", CHAUM_TEST_DAEMON})
                            : daemon_process();
    EXPECT_EQ(
        d.run({"--listen", "unix:" + folder.path() + "/s", "--socket-group", target->gr_name}), 71);
    EXPECT_NE(d.log().find(std::string("cannot give the socket to group ") + target->gr_name),
              std::string::npos)
        << d.log();
    EXPECT_NE(::access((folder.path() + "/s").c_str(), F_OK), 0);
}

// Leaves a socket file at |path| with nobody accepting on it.
void leave_stale_socket(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, path.c_str(), sizeof sun.sun_path - 1);
    // bind makes the file and close does not remove it. As listen was never called, the path stays
    // behind as a socket that refuses connections.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun), 0);
    ::close(fd);
}

TEST(ServiceUnixSocket, ReplacesAStaleSocketAndRefusesAnythingElse) {
    temp_folder folder;
    const std::string stale = folder.path() + "/stale";
    leave_stale_socket(stale);
    daemon_process d;
    ASSERT_TRUE(d.start({"--listen", "unix:" + stale})) << d.log();
    EXPECT_TRUE(fetch(d.address(), get_request("/hello")));

    daemon_process second;
    // The second daemon must give up without touching the path; the fetch after it shows that the
    // first one is still reachable there.
    EXPECT_EQ(second.run({"--listen", "unix:" + stale}), 71);
    EXPECT_NE(second.log().find("a running server listens on it"), std::string::npos)
        << second.log();
    EXPECT_TRUE(fetch(d.address(), get_request("/hello")));

    const std::string file = folder.path() + "/file";
    write_file(file, "keep me\n");
    daemon_process third;
    EXPECT_EQ(third.run({"--listen", "unix:" + file}), 71);
    EXPECT_NE(third.log().find("exists and is not a socket"), std::string::npos) << third.log();
    std::ifstream kept(file);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me");
}

} // namespace

} // namespace chaum_test

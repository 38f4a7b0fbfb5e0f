// SPDX-License-Identifier: Apache-2.0
// chaum-origin on PostgreSQL: four instances sharing one store each receive
// every token at once and accept each exactly once, also with sixteen
// senders sending each token four times; a store that does not exist (no
// database, no schema) refused at start; the store's server stopped with an
// immediate shutdown under a running origin, which answers only 503 until
// it is back, then accepts the tokens it refused, and has recorded every
// token it let through; an origin started while the server is down, which
// answers 503 at once until the server is up; and a server that goes
// silent, which delays tokens to their deadline and nothing else. And two issuers on one quota
// store, which share each client's quota.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chaum/store.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "common/base64url.hpp"
#include "credential.hpp"
#include "http_client.hpp"
#include "service_fixture.hpp"
#include "silent_store.hpp"
#include "token_maker.hpp"

namespace chaum_test {

namespace {

namespace pp = chaum::privacypass;

const challenge_fields fields{"issuer.test", "", std::nullopt};

std::string read_first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Runs |sql| at |url|; false with the server's message on stderr.
bool exec_at(const std::string &url, const std::string &sql) {
    PGconn *conn = PQconnectdb(url.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult *res = PQexec(conn, sql.c_str());
        ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!ok)
            std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(res));
        PQclear(res);
    } else {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
    }
    PQfinish(conn);
    return ok;
}

// The URL of |database| on the server of |server_url| (a URL of libpq's
// form postgresql:///postgres?host=...).
std::string url_of_database(const std::string &server_url, const std::string &database) {
    const std::size_t query = server_url.find('?');
    return "postgresql:///" + database + server_url.substr(query);
}

// A database of its own on the run's shared server, dropped at the end.
class scratch_database {
  public:
    scratch_database() {
        server_ = read_first_line(CHAUM_TEST_PG_URL_FILE);
        name_ = "services_" + std::to_string(::getpid());
        ok_ = !server_.empty() && exec_at(server_, "CREATE DATABASE " + name_);
    }
    ~scratch_database() {
        if (ok_)
            exec_at(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
    bool ok() const {
        return ok_;
    }
    std::string url() const {
        return url_of_database(server_, name_);
    }

  private:
    std::string server_, name_;
    bool ok_ = false;
};

// The key files of a test in a folder of its own: the 0x0002 key, to mint
// tokens with, and its public key, for the origins; and a key the origins
// do not accept.
struct fleet_keys {
    temp_folder folder;
    std::string private_file, public_file, unknown_file;
    fleet_keys() {
        const test_keys written = write_test_keys(folder.path());
        private_file = written.blind;
        unknown_file = written.other;
        public_file = folder.path() + "/blind.pub.pem";
        write_public_key_file(private_file, public_file);
    }
};

std::vector<std::string> origin_flags(const fleet_keys &keys, const std::string &store,
                                      const char *threads) {
    return {"--threads",    threads,          "--issuer-name", fields.issuer_name,
            "--issuer-key", keys.public_file, "--store",       store};
}

TEST(OriginFleet, FourOriginsOnOneStoreAcceptEachTokenOnce) {
    constexpr int origins = 4;
    constexpr std::size_t tokens = CHAUM_TEST_SERVICE_TOKENS;
    scratch_database database;
    ASSERT_TRUE(database.ok());
    create_store(database.url());
    const fleet_keys keys;
    std::deque<daemon_process> fleet;
    for (int i = 0; i < origins; ++i) {
        fleet.emplace_back(CHAUM_TEST_ORIGIN, std::vector<std::string>{"--listen", "127.0.0.1:0"});
        ASSERT_TRUE(fleet.back().start(origin_flags(keys, database.url(), "2")))
            << fleet.back().log();
    }
    const std::vector<std::string> minted = mint_many(keys.private_file, fields, tokens, 4);

    // Each sender talks to one origin; all send token i at once.
    std::vector<std::vector<int>> statuses(origins, std::vector<int>(tokens, 0));
    std::barrier step(origins);
    std::vector<std::thread> senders;
    for (int o = 0; o < origins; ++o)
        senders.emplace_back([&, o] {
            http_connection c;
            bool up = c.connect(fleet[o].address());
            for (std::size_t i = 0; i < tokens; ++i) {
                step.arrive_and_wait();
                const std::string request =
                    get_request("/auth", "Authorization: " + minted[i] + "\r\n");
                if (!up || !c.send(request))
                    up = c.connect(fleet[o].address()) && c.send(request);
                const auto answer = up ? c.read_answer(10s) : std::nullopt;
                statuses[o][i] = answer ? answer->status : 0;
            }
        });
    for (std::thread &t : senders)
        t.join();
    std::size_t accepted = 0, once = 0, other = 0;
    for (std::size_t i = 0; i < tokens; ++i) {
        int of_token = 0;
        for (int o = 0; o < origins; ++o) {
            const int s = statuses[o][i];
            of_token += s == 200;
            other += s != 200 && s != 401;
        }
        accepted += static_cast<std::size_t>(of_token);
        once += of_token == 1;
    }
    EXPECT_EQ(accepted, tokens);
    EXPECT_EQ(once, tokens);
    EXPECT_EQ(other, 0u);
}

// Sixteen senders, four at each of four origins on one store, and each
// token sent four times, once to each origin, with no pacing: the
// origins' groups race each other for every token, and each is accepted
// exactly once.
TEST(OriginFleet, SixteenSendersAtFourOriginsAcceptEachTokenOnceOfFourTimes) {
    constexpr std::size_t origins = 4;
    constexpr std::size_t per_origin = 4;
    constexpr std::size_t tokens = CHAUM_TEST_SERVICE_TOKENS;
    scratch_database database;
    ASSERT_TRUE(database.ok());
    create_store(database.url());
    const fleet_keys keys;
    std::deque<daemon_process> fleet;
    for (std::size_t i = 0; i < origins; ++i) {
        fleet.emplace_back(CHAUM_TEST_ORIGIN, std::vector<std::string>{"--listen", "127.0.0.1:0"});
        ASSERT_TRUE(fleet.back().start(origin_flags(keys, database.url(), "2")))
            << fleet.back().log();
    }
    const std::vector<std::string> minted = mint_many(keys.private_file, fields, tokens, 4);

    // Sender k of origin o sends the tokens i with i % per_origin == k, so
    // that each token goes to every origin, at about the same time.
    std::vector<std::vector<int>> statuses(origins, std::vector<int>(tokens, 0));
    std::vector<std::thread> senders;
    for (std::size_t o = 0; o < origins; ++o)
        for (std::size_t k = 0; k < per_origin; ++k)
            senders.emplace_back([&, o, k] {
                http_connection c;
                for (std::size_t i = k; i < tokens; i += per_origin) {
                    const std::string request =
                        get_request("/auth", "Authorization: " + minted[i] + "\r\n");
                    if (!c.connected() || !c.send(request))
                        if (!c.connect(fleet[o].address()) || !c.send(request))
                            continue;
                    const auto answer = c.read_answer(20s);
                    if (!answer)
                        c.close();
                    statuses[o][i] = answer ? answer->status : 0;
                }
            });
    for (std::thread &t : senders)
        t.join();
    std::size_t once = 0, other = 0;
    for (std::size_t i = 0; i < tokens; ++i) {
        int accepted = 0;
        for (std::size_t o = 0; o < origins; ++o) {
            accepted += statuses[o][i] == 200;
            other += statuses[o][i] != 200 && statuses[o][i] != 401;
        }
        once += accepted == 1;
    }
    EXPECT_EQ(once, tokens);
    EXPECT_EQ(other, 0u);
}

// A store that does not exist is a mistake to fix, not an outage to wait
// out: the origin refuses to start (78) and says what is missing; a server
// that is not there is an outage, answered 503 until it is back.
TEST(OriginFleet, RefusesToStartOnAStoreThatDoesNotExist) {
    scratch_database without_store;
    ASSERT_TRUE(without_store.ok());
    const std::string server = read_first_line(CHAUM_TEST_PG_URL_FILE);
    const std::string missing = "db_none_" + std::to_string(::getpid());
    const fleet_keys keys;
    struct start_case {
        const char *name;
        std::string store;
        const char *logged;
    };
    const start_case cases[] = {
        {"a database that does not exist", url_of_database(server, missing),
         "does not exist (chaum-token store init makes one)"},
        {"a database without the store", without_store.url(),
         "no schema chaum_store (chaum-token store init makes one)"},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.name);
        daemon_process d = origin_process();
        EXPECT_EQ(d.run(origin_flags(keys, c.store, "1")), 78) << d.log();
        EXPECT_NE(d.log().find(c.logged), std::string::npos) << d.log();
    }
    daemon_process down = origin_process();
    ASSERT_TRUE(down.start(origin_flags(keys, "postgresql:///postgres?host=/nonexistent", "1")))
        << down.log();
    EXPECT_TRUE(down.wait_log("answering 503 until it is", 1s)) << down.log();
    const std::vector<std::string> minted = mint_many(keys.private_file, fields, 1, 1);
    const auto answer =
        fetch(down.address(), get_request("/auth", "Authorization: " + minted[0] + "\r\n"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
}

// The run's own server, in a folder of the build tree that its user can
// reach, since the outage would disturb tests on the shared one.
class own_server {
  public:
    own_server() : dir_(std::string(CHAUM_TEST_WORK_DIR) + "/crash-" + std::to_string(::getpid())) {
        ok_ = run("start");
    }
    ~own_server() {
        run("stop");
        std::filesystem::remove_all(dir_);
        std::filesystem::remove(dir_ + ".log");
    }
    bool ok() const {
        return ok_;
    }
    // down stops the server with an immediate shutdown (no checkpoint, as a
    // power cut would); up starts it again on the same files.
    bool down() const {
        return run("down");
    }
    bool up() const {
        return run("up");
    }
    std::string url() const {
        return read_first_line(dir_ + "/url");
    }

  private:
    bool run(const char *action) const {
        const std::string command = "bash " CHAUM_TEST_PG_SERVER " " + std::string(action) + " " +
                                    dir_ + " >>" + dir_ + ".log 2>&1";
        return std::system(command.c_str()) == 0;
    }
    std::string dir_;
    bool ok_ = false;
};

// What one token met: the last status it got (0 for no answer) and how many
// times it was answered 503.
struct token_outcome {
    int status = 0;
    int unavailable = 0;
};

// Senders that keep their connections to one origin across the phases of a
// test: each phase hands them a list of tokens, which they share out, and
// returns once every token has its answer. With a deadline, a token answered
// 503 is sent again after a pause, as Retry-After asks, until it gets another
// answer or the deadline passes.
class senders {
  public:
    senders(const std::string &address, const std::vector<std::string> &minted, int count)
        : address_(address), minted_(minted), outcomes_(minted.size()), start_(count + 1),
          done_(count + 1) {
        for (int s = 0; s < count; ++s)
            threads_.emplace_back([this] { run(); });
    }
    ~senders() {
        stopping_ = true;
        start_.arrive_and_wait();
        for (std::thread &t : threads_)
            t.join();
    }
    senders(const senders &) = delete;
    senders &operator=(const senders &) = delete;

    void send(std::vector<std::size_t> tokens,
              std::optional<std::chrono::steady_clock::time_point> retry_until = std::nullopt) {
        phase_ = std::move(tokens);
        retry_until_ = retry_until;
        next_ = 0;
        start_.arrive_and_wait();
        done_.arrive_and_wait();
    }
    const token_outcome &outcome(std::size_t token) const {
        return outcomes_[token];
    }

  private:
    void run() {
        http_connection c;
        for (;;) {
            start_.arrive_and_wait();
            if (stopping_)
                return;
            for (std::size_t i = next_++; i < phase_.size(); i = next_++)
                send_one(c, phase_[i]);
            done_.arrive_and_wait();
        }
    }
    void send_one(http_connection &c, std::size_t token) {
        const std::string request =
            get_request("/auth", "Authorization: " + minted_[token] + "\r\n");
        token_outcome &out = outcomes_[token];
        for (;;) {
            if (!c.connected() || !c.send(request))
                if (!c.connect(address_) || !c.send(request))
                    return;
            const auto answer = c.read_answer(20s);
            out.status = answer ? answer->status : 0;
            if (!answer)
                c.close();
            if (out.status != 503)
                return;
            ++out.unavailable;
            if (!retry_until_ || std::chrono::steady_clock::now() > *retry_until_)
                return;
            std::this_thread::sleep_for(50ms);
        }
    }

    std::string address_;
    const std::vector<std::string> &minted_;
    std::vector<token_outcome> outcomes_;
    std::vector<std::size_t> phase_;
    std::optional<std::chrono::steady_clock::time_point> retry_until_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::barrier<> start_, done_;
    std::vector<std::thread> threads_;
};

std::vector<std::size_t> token_range(std::size_t first, std::size_t last) {
    std::vector<std::size_t> range;
    for (std::size_t i = first; i < last; ++i)
        range.push_back(i);
    return range;
}

// The outage is certain, not raced: the senders send a third of the tokens,
// wait while the server goes down, send the next third through the outage,
// wait while it comes back, then send the rest and, again, the tokens that
// the outage refused.
TEST(OriginFleet, AnswersOnly503WhileTheStoreIsDownAndRecordsEveryTokenLetThrough) {
    constexpr std::size_t tokens = CHAUM_TEST_SERVICE_TOKENS;
    own_server server;
    ASSERT_TRUE(server.ok());
    create_store(server.url());
    const fleet_keys keys;
    daemon_process origin = origin_process();
    ASSERT_TRUE(origin.start(origin_flags(keys, server.url(), "4"))) << origin.log();
    const std::vector<std::string> minted = mint_many(keys.private_file, fields, tokens, 4);
    const std::vector<std::size_t> before = token_range(0, tokens / 3);
    const std::vector<std::size_t> during = token_range(tokens / 3, 2 * tokens / 3);
    // After the outage: the last third, and again the tokens it refused.
    std::vector<std::size_t> after = token_range(2 * tokens / 3, tokens);

    senders load(origin.address(), minted, 4);
    load.send(before);
    ASSERT_TRUE(server.down());
    load.send(during);
    ASSERT_TRUE(server.up());
    after.insert(after.end(), during.begin(), during.end());
    load.send(after, std::chrono::steady_clock::now() + 60s);

    struct phase_case {
        const char *name;
        const std::vector<std::size_t> &tokens;
        int status;
    };
    const phase_case phases[] = {
        {"before the outage", before, 200},
        {"after the outage", after, 200},
    };
    for (const phase_case &phase : phases) {
        std::size_t other = 0;
        for (const std::size_t t : phase.tokens)
            other += load.outcome(t).status != phase.status;
        EXPECT_EQ(other, 0u) << phase.name;
    }
    std::size_t refused_by_outage = 0;
    for (const std::size_t t : during)
        refused_by_outage += load.outcome(t).unavailable > 0;
    EXPECT_EQ(refused_by_outage, during.size()) << "a token was not answered 503 while the "
                                                   "store was down";
    for (const std::size_t t : before)
        EXPECT_EQ(load.outcome(t).unavailable, 0) << "token " << t;
    EXPECT_NE(origin.log().find("store reachable again"), std::string::npos) << origin.log();

    // Every token was answered 200 once, so every one is recorded.
    auto store = chaum::store::open(server.url());
    ASSERT_TRUE(store);
    token_maker maker(keys.private_file, fields);
    std::size_t spent = 0;
    for (std::size_t i = 0; i < tokens; ++i) {
        const auto parsed = pp::parse_authorization(minted[i]);
        ASSERT_TRUE(parsed);
        const auto id = pp::token_id(parsed.value()[0].token);
        ASSERT_TRUE(id);
        const auto is = store.value().is_spent(maker.key().id(), id.value());
        ASSERT_TRUE(is);
        spent += is.value();
    }
    EXPECT_EQ(spent, tokens);
}

// An origin started while its store's server is down starts, answers a
// token 503 with Retry-After at once rather than at its deadline, and
// accepts it once the server is back, without a restart.
TEST(OriginFleet, StartsWhileTheStoreIsDownAndAcceptsTokensOnceItIsBack) {
    // The default --store-deadline: a refusal sooner than this did not wait
    // for it.
    constexpr auto deadline = 2s;
    constexpr auto recovery = 60s;
    own_server server;
    ASSERT_TRUE(server.ok());
    create_store(server.url());
    ASSERT_TRUE(server.down());
    const fleet_keys keys;
    std::vector<std::string> flags = origin_flags(keys, server.url(), "2");
    flags.insert(flags.end(), {"--retry-after", "4"});
    daemon_process origin = origin_process();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(origin.start(flags)) << origin.log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, deadline);
    EXPECT_NE(origin.log().find("answering 503 until it is"), std::string::npos) << origin.log();
    const std::string token = mint_many(keys.private_file, fields, 1, 1)[0];
    const std::string request = get_request("/auth", "Authorization: " + token + "\r\n");
    for (int i = 0; i < 3; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        const auto answer = fetch(origin.address(), request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503);
        EXPECT_EQ(answer->header("Retry-After"), "4");
        EXPECT_LT(std::chrono::steady_clock::now() - begun, deadline);
    }
    EXPECT_EQ(fetch(origin.address(), get_request("/auth"))->status, 401);

    ASSERT_TRUE(server.up());
    std::optional<http_answer> answer;
    const auto until = std::chrono::steady_clock::now() + recovery;
    do {
        answer = fetch(origin.address(), request);
        ASSERT_TRUE(answer);
        if (answer->status != 503)
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(answer->status, 200) << origin.log();
    const auto again = fetch(origin.address(), request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "token already spent\n");
    EXPECT_TRUE(origin.wait_log("store reachable again", 2s)) << origin.log();
}

// What one request met: its status (0 for no answer) and how long its
// answer took.
struct timed_answer {
    int status = 0;
    std::chrono::steady_clock::duration took{};
    std::string retry_after;
};

timed_answer timed_fetch(const std::string &address, const std::string &request,
                         std::chrono::milliseconds timeout = 20s) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = fetch(address, request, timeout);
    return {answer ? answer->status : 0, std::chrono::steady_clock::now() - start,
            answer ? answer->header("Retry-After") : std::string()};
}

// A store server that goes silent under a running origin: each token waits
// its deadline (2 s by default) and no longer, then gets 503 with
// Retry-After; requests without a token, with
// a malformed or forged one, or one of a key the origin does not accept are
// answered at once meanwhile, since they never reach the store and no
// worker thread waits on it.
// And an origin started while the server is silent starts at once rather
// than after its connect timeout, and answers 401 without a token and 503
// with one. The bounds are generous (the sanitizers' builds are slow); the
// load script measures the latencies.
TEST(OriginFleet, AStoreThatGoesSilentDelaysOnlyTokensAndThemOnlyToTheirDeadline) {
    // The default --store-deadline.
    constexpr auto deadline = 2s;
    constexpr auto margin = 1500ms;
    constexpr auto prompt = 500ms;
    constexpr int token_senders = 4;
    constexpr int rounds = 2;
    scratch_database database;
    ASSERT_TRUE(database.ok());
    create_store(database.url());
    const fleet_keys keys;
    std::vector<std::string> flags = origin_flags(keys, "", "2");
    flags.insert(flags.end(), {"--store-connections", "2"});
    const std::vector<std::string> minted =
        mint_many(keys.private_file, fields, 1 + token_senders * rounds + 1, 4);
    daemon_process before = origin_process();
    daemon_process during = origin_process();
    // Last, so that it goes first: its end lets the origins' connections go.
    silent_store server(database.url());
    ASSERT_TRUE(server.ok());
    // Long store timeouts, so that only the deadline can answer the tokens.
    const std::string store = server.url("connect_timeout=30&timeout=30");
    *std::find(flags.begin(), flags.end(), "") = store;
    ASSERT_TRUE(before.start(flags)) << before.log();
    const auto token_request = [&](std::size_t i) {
        return get_request("/auth", "Authorization: " + minted[i] + "\r\n");
    };
    ASSERT_EQ(timed_fetch(before.address(), token_request(0)).status, 200) << before.log();
    server.silence();

    token_maker maker(keys.private_file, fields);
    token_maker unknown(keys.unknown_file, fields);
    chaum::bytes forged = maker.mint_token();
    forged[forged.size() - 1] ^= 0x01; // in the authenticator
    struct storeless_case {
        const char *name;
        std::string request;
    };
    const storeless_case storeless[] = {
        {"no token", get_request("/auth")},
        {"malformed", get_request("/auth", "Authorization: PrivateToken token=\"a!b\"\r\n")},
        {"forged", get_request("/auth", "Authorization: " + maker.authorization(forged) + "\r\n")},
        {"unknown key", get_request("/auth", "Authorization: " + unknown.mint() + "\r\n")},
    };
    std::atomic<bool> tokens_done{false};
    std::vector<std::pair<const char *, timed_answer>> untokened;
    std::thread challenges([&] {
        for (std::size_t i = 0; !tokens_done; ++i) {
            const storeless_case &c = storeless[i % std::size(storeless)];
            untokened.emplace_back(c.name, timed_fetch(before.address(), c.request, 5s));
        }
    });
    std::vector<std::vector<timed_answer>> tokened(token_senders);
    std::vector<std::thread> senders;
    for (int t = 0; t < token_senders; ++t)
        senders.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                tokened[t].push_back(timed_fetch(
                    before.address(), token_request(1 + static_cast<std::size_t>(t * rounds + r))));
        });
    for (std::thread &s : senders)
        s.join();
    tokens_done = true;
    challenges.join();

    for (const std::vector<timed_answer> &answers : tokened)
        for (const timed_answer &a : answers) {
            EXPECT_EQ(a.status, 503);
            EXPECT_EQ(a.retry_after, "1");
            EXPECT_GE(a.took, deadline);
            EXPECT_LT(a.took, deadline + margin);
        }
    ASSERT_GE(untokened.size(), std::size(storeless));
    for (const auto &[name, a] : untokened) {
        EXPECT_EQ(a.status, 401) << name;
        EXPECT_LT(a.took, prompt) << name;
    }
    EXPECT_TRUE(before.wait_log("store unavailable: no verdict within --store-deadline", 2s))
        << before.log();

    // A start against the silent server waits for it no longer than a
    // moment, then serves.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(during.start(flags)) << during.log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(during.log().find("store not reachable yet"), std::string::npos) << during.log();
    EXPECT_EQ(timed_fetch(during.address(), get_request("/auth")).status, 401);
    const timed_answer refused = timed_fetch(during.address(), token_request(minted.size() - 1));
    EXPECT_EQ(refused.status, 503);
    EXPECT_LT(refused.took, deadline + margin);
}

TEST(IssuerFleet, TwoIssuersOnOneQuotaStoreShareEachClientsQuota) {
    constexpr int per_client = 4;
    scratch_database database;
    ASSERT_TRUE(database.ok());
    create_store(database.url());
    const fleet_keys keys;
    // 32 bytes 0x00..0x1f.
    const std::string secret_text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    const std::string attesters = keys.folder.path() + "/attesters.json";
    std::ofstream(attesters) << R"({"attesters": [{"name": "login", "hmac-secret": ")"
                             << secret_text << R"(", "quota": {"window-seconds": 86400,)"
                             << R"( "tokens-per-client": )" << per_client << "}}]}";
    ASSERT_EQ(::chmod(attesters.c_str(), 0600), 0);
    std::deque<daemon_process> issuers;
    for (int i = 0; i < 2; ++i) {
        issuers.emplace_back(CHAUM_TEST_ISSUER,
                             std::vector<std::string>{"--listen", "127.0.0.1:0"});
        ASSERT_TRUE(
            issuers.back().start({"--threads", "2", "--key", keys.private_file, "--attesters",
                                  attesters, "--quota-store", database.url()}))
            << issuers.back().log();
    }
    const auto secret = chaum_service::base64url_decode(secret_text).value();
    const chaum::secret_bytes key(secret.begin(), secret.end());
    token_maker maker(keys.private_file, fields);
    const auto ask = [&](const daemon_process &issuer, const std::string &client) {
        const chaum::bytes body = maker.request().request;
        const std::string text(body.begin(), body.end());
        const std::string headers =
            "Chaum-Attester: " +
            chaum_issuer::write_credential(key, "login", std::time(nullptr), client, text) +
            "\r\nChaum-Client: " + client + "\r\n";
        const auto answer =
            fetch(issuer.address(),
                  token_request_post(body, "application/private-token-request", headers));
        return answer ? answer->status : 0;
    };
    // Alternately at either issuer: the quota holds across both.
    std::vector<int> statuses;
    for (int i = 0; i < per_client + 2; ++i)
        statuses.push_back(ask(issuers[static_cast<std::size_t>(i % 2)], "alice"));
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 429, 429}));
    EXPECT_EQ(ask(issuers[1], "bob"), 200);
}

} // namespace

} // namespace chaum_test

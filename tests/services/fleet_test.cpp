// SPDX-License-Identifier: Apache-2.0
// chaum-origin on PostgreSQL: four instances sharing one store each receive
// every token at once and accept each exactly once; and the store's server
// stopped with an immediate shutdown under a running origin, which answers
// only 503 until it is back and has recorded every token it let through.
#include <gtest/gtest.h>

#include <barrier>
#include <chaum/store.hpp>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <mutex>
#include <thread>

#include "http_client.hpp"
#include "service_fixture.hpp"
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
// tokens with, and its public key, for the origins.
struct fleet_keys {
    temp_folder folder;
    std::string private_file, public_file;
    fleet_keys() {
        private_file = write_test_keys(folder.path()).blind;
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

// The run's own server, in a folder of the build tree that its user can
// reach, since the crash would disturb tests on the shared one.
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
    bool crash() const {
        return run("crash");
    }
    std::string url() const {
        return read_first_line(dir_ + "/url");
    }

  private:
    bool run(const char *action) const {
        const std::string command = "bash " CHAUM_TEST_PG_SERVER " " + std::string(action) + " " +
                                    dir_ + " >" + dir_ + ".log 2>&1";
        return std::system(command.c_str()) == 0;
    }
    std::string dir_;
    bool ok_ = false;
};

TEST(OriginFleet, AnswersOnly503WhileTheStoreIsDownAndRecordsEveryTokenLetThrough) {
    constexpr int senders = 4;
    constexpr std::size_t tokens = CHAUM_TEST_SERVICE_TOKENS;
    own_server server;
    ASSERT_TRUE(server.ok());
    create_store(server.url());
    const fleet_keys keys;
    daemon_process origin = origin_process();
    ASSERT_TRUE(origin.start(origin_flags(keys, server.url(), "4"))) << origin.log();
    const std::vector<std::string> minted = mint_many(keys.private_file, fields, tokens, 4);

    std::vector<int> statuses(tokens, 0);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> load;
    for (int s = 0; s < senders; ++s)
        load.emplace_back([&] {
            http_connection c;
            for (std::size_t i = next++; i < tokens; i = next++) {
                const std::string request =
                    get_request("/auth", "Authorization: " + minted[i] + "\r\n");
                if (!c.connected() || !c.send(request))
                    if (!c.connect(origin.address()) || !c.send(request))
                        continue;
                const auto answer = c.read_answer(20s);
                statuses[i] = answer ? answer->status : 0;
                if (!answer)
                    c.close();
                // A client waits a little after a 503, as Retry-After asks.
                if (statuses[i] == 503)
                    std::this_thread::sleep_for(50ms);
            }
        });
    while (next.load() < tokens / 4)
        std::this_thread::sleep_for(1ms);
    const bool crashed = server.crash();
    for (std::thread &t : load)
        t.join();
    ASSERT_TRUE(crashed);

    std::size_t ok = 0, unavailable = 0, other = 0, ok_after_outage = 0;
    for (const int s : statuses) {
        ok += s == 200;
        unavailable += s == 503;
        other += s != 200 && s != 503;
        ok_after_outage += s == 200 && unavailable > 0;
    }
    EXPECT_EQ(other, 0u);
    EXPECT_GT(unavailable, 0u);
    EXPECT_GT(ok_after_outage, 0u);
    EXPECT_NE(origin.log().find("store reachable again"), std::string::npos) << origin.log();

    auto store = chaum::store::open(server.url());
    ASSERT_TRUE(store);
    token_maker maker(keys.private_file, fields);
    std::size_t spent = 0;
    for (std::size_t i = 0; i < tokens; ++i) {
        if (statuses[i] != 200)
            continue;
        const auto parsed = pp::parse_authorization(minted[i]);
        ASSERT_TRUE(parsed);
        const auto id = pp::token_id(parsed.value()[0].token);
        ASSERT_TRUE(id);
        const auto is = store.value().is_spent(maker.key().id(), id.value());
        ASSERT_TRUE(is);
        spent += is.value();
    }
    EXPECT_EQ(spent, ok);
}

} // namespace

} // namespace chaum_test

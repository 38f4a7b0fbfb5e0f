// SPDX-License-Identifier: Apache-2.0
// What the PostgreSQL back end refuses and withstands on a server it shares
// with others: tables that another role planted or that are not the store's
// own, locks that another session holds, batches of the same tokens in
// other orders, servers reached without a verified certificate, URLs it
// cannot read; and a store of the earlier layout taken over. Each case that
// involves another role runs in a database of its own, as the roles of its
// own (store_places.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include <chaum/store.h>

#include "store_checks.hpp"
#include "store_places.hpp"
#include "support/store_names.hpp"

namespace {

using store_test::bytes;
using store_test::expect_refused;
using store_test::open_store;
using store_test::store_ptr;
using test_support::store_table_name;

constexpr std::size_t planted_tokens = 500;

// A database of its own with two login roles: the verifier, which may create
// schemas in it and so owns its store, and a neighbour that may create
// tables in public, as every role could before PostgreSQL 15.
struct neighbourhood {
    store_test::scratch_database database;
    std::string verifier = store_test::fresh_name("verifier_");
    std::string neighbour = store_test::fresh_name("neighbour_");

    neighbourhood() {
        store_test::server_exec("CREATE ROLE " + verifier + " LOGIN");
        store_test::server_exec("CREATE ROLE " + neighbour + " LOGIN");
        store_test::server_exec("GRANT CREATE ON DATABASE " + database.name() + " TO " + verifier);
        store_test::server_exec("GRANT CREATE ON SCHEMA public TO PUBLIC", database.name());
    }
    // The database goes first: its privileges name the roles.
    ~neighbourhood() {
        database.drop();
        store_test::server_exec("DROP ROLE " + verifier);
        store_test::server_exec("DROP ROLE " + neighbour);
    }
    neighbourhood(const neighbourhood &) = delete;
    neighbourhood &operator=(const neighbourhood &) = delete;

    std::string url_of(const std::string &role) const {
        return database.url(role);
    }
    void run_as(const std::string &role, const std::string &sql) const {
        store_test::exec_at(url_of(role), sql);
    }
};

// |count| tokens numbered from |first|, and their ids for a batch.
struct token_set {
    std::vector<bytes> tokens;
    std::vector<chaum_store_id> ids;
    explicit token_set(std::size_t count) {
        for (std::size_t i = 0; i < count; i++)
            tokens.push_back(store_test::random_bytes(20));
        for (const bytes &t : tokens)
            ids.push_back({t.data(), t.size()});
    }
};

// Replaces every "{T}" of |sql| with |table| and "{R}" with |role|.
std::string fill_in(std::string sql, const std::string &table, const std::string &role) {
    for (const auto &[mark, value] :
         {std::pair{std::string("{T}"), table}, std::pair{std::string("{R}"), role}})
        for (std::size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at))
            sql.replace(at, mark.size(), value);
    return sql;
}

int server_rows(const std::string &url, const std::string &table) {
    PGconn *conn = PQconnectdb(url.c_str());
    PGresult *res = PQexec(conn, ("SELECT count(*) FROM " + table).c_str());
    const int rows = PQresultStatus(res) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(res, 0, 0)) : -1;
    PQclear(res);
    PQfinish(conn);
    return rows;
}

// A table that the key's tokens would go into if the store took it: in
// public, where it used to look, or in its own schema without the shape it
// needs. One test per case, each in a neighbourhood of its own; the
// verifier redeems the same tokens three times, and none is accepted twice.
struct planted {
    const char *name;
    bool by_verifier;  // else by the neighbour
    const char *grant; // run by the verifier first
    const char *sql;
    const char *detail; // "" for a table that is not used at all
};

const planted planted_cases[] = {
    {"public_without_a_key", false, "",
     "CREATE TABLE public.{T} (token bytea); GRANT ALL ON public.{T} TO PUBLIC", ""},
    {"key_on_another_column", true, "",
     "CREATE TABLE chaum_store.{T} (id serial PRIMARY KEY, token bytea)",
     "has no primary key or unique index on exactly its token column"},
    {"view", true, "", "CREATE VIEW chaum_store.{T} AS SELECT '\\x00'::bytea AS token",
     "is a view, not an ordinary table"},
    {"owned_by_another_role", false, "GRANT USAGE, CREATE ON SCHEMA chaum_store TO {R}",
     "CREATE TABLE chaum_store.{T} (token bytea PRIMARY KEY);"
     " GRANT ALL ON chaum_store.{T} TO PUBLIC",
     "is owned by role neighbour_"},
    {"partial_unique_index", true, "",
     "CREATE TABLE chaum_store.{T} (token bytea);"
     " CREATE UNIQUE INDEX ON chaum_store.{T} (token) WHERE length(token) > 100",
     "has no primary key or unique index"},
    {"unlogged", true, "", "CREATE UNLOGGED TABLE chaum_store.{T} (token bytea PRIMARY KEY)",
     "is not a logged table"},
};

class PlantedTable : public ::testing::TestWithParam<planted> {};

TEST_P(PlantedTable, IsNeverUsed) {
    const planted &c = GetParam();
    const neighbourhood place;
    const std::string url = place.url_of(place.verifier);
    store_ptr store = open_store(url, CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE);
    ASSERT_TRUE(store);
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const std::string table = store_table_name(key);
    if (*c.grant != '\0')
        place.run_as(place.verifier, fill_in(c.grant, table, place.neighbour));
    place.run_as(c.by_verifier ? place.verifier : place.neighbour,
                 fill_in(c.sql, table, place.neighbour));
    const token_set batch(planted_tokens);
    std::vector<unsigned char> accepted(planted_tokens);
    int total = 0;
    for (int round = 0; round < 3; round++) {
        const int rc =
            chaum_store_redeem_batch(store.get(), key.data(), key.size(), batch.ids.data(),
                                     batch.ids.size(), accepted.data());
        if (*c.detail == '\0') {
            ASSERT_GE(rc, 0) << chaum_store_detail();
            total += rc;
            continue;
        }
        EXPECT_EQ(rc, CHAUM_STORE_ERR_NOT_A_STORE);
        const std::string detail = chaum_store_detail();
        EXPECT_NE(detail.find("chaum_store." + table + " "), std::string::npos) << detail;
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    }
    EXPECT_EQ(total, *c.detail == '\0' ? static_cast<int>(planted_tokens) : 0);
    if (std::string(c.sql).find("public.") != std::string::npos) {
        EXPECT_EQ(server_rows(url, "public." + table), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedTable, ::testing::ValuesIn(planted_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A schema of the store's name that another role made first is not the
// store: the store is made nowhere else, and refused.
TEST(PostgresqlStore, RefusesASchemaOfAnotherRole) {
    const neighbourhood place;
    store_test::server_exec("GRANT CREATE ON DATABASE " + place.database.name() + " TO " +
                            place.neighbour);
    place.run_as(place.neighbour, "CREATE SCHEMA chaum_store");
    const std::string url = place.url_of(place.verifier);
    expect_refused(url, CHAUM_STORE_ERR_NOT_A_STORE,
                   "schema chaum_store is owned by role neighbour_");
    expect_refused(url, CHAUM_STORE_ERR_NOT_A_STORE, "is owned by role neighbour_", 0);
}

TEST(PostgresqlStore, KeepsATableNamedAfterEachKeyInItsSchema) {
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes token = {0xde, 0xad, 0xbe, 0xef};
    store_ptr store = open_store(store_test::server_url(), CHAUM_STORE_OPEN_CREATE);
    ASSERT_TRUE(store);
    ASSERT_EQ(chaum_store_redeem(store.get(), key.data(), key.size(), token.data(), token.size()),
              1);
    PGconn *conn = PQconnectdb(store_test::server_url().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
    PGresult *res = PQexec(
        conn, ("SELECT encode(token, 'hex') FROM chaum_store." + store_table_name(key)).c_str());
    ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQresultErrorMessage(res);
    ASSERT_EQ(PQntuples(res), 1);
    EXPECT_STREQ(PQgetvalue(res, 0, 0), "deadbeef");
    PQclear(res);
    PQfinish(conn);
}

// The earlier layout kept a role's key tables in its current schema: store
// init takes over the role's own, of the store's shape, and leaves a
// neighbour's where it is.
TEST(PostgresqlStore, TakesOverTheTablesOfTheEarlierLayout) {
    const neighbourhood place;
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes planted_key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes token = test_support::hex("0102030405060708090a0b0c0d0e0f1011121314");
    place.run_as(place.verifier, "CREATE TABLE " + store_table_name(key) +
                                     " (token bytea PRIMARY KEY); INSERT INTO " +
                                     store_table_name(key) + " VALUES ('\\x" +
                                     "0102030405060708090a0b0c0d0e0f1011121314')");
    place.run_as(place.neighbour, "CREATE TABLE " + store_table_name(planted_key) +
                                      " (token bytea PRIMARY KEY); GRANT ALL ON " +
                                      store_table_name(planted_key) + " TO PUBLIC; INSERT INTO " +
                                      store_table_name(planted_key) +
                                      " VALUES ('\\x0102030405060708090a0b0c0d0e0f1011121314')");
    const std::string url = place.url_of(place.verifier);
    expect_refused(url, CHAUM_STORE_ERR_NO_STORE, "no schema chaum_store", 0);
    store_ptr store = open_store(url, CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE);
    ASSERT_TRUE(store);
    EXPECT_EQ(chaum_store_redeem(store.get(), key.data(), key.size(), token.data(), token.size()),
              0);
    EXPECT_EQ(chaum_store_redeem(store.get(), planted_key.data(), planted_key.size(), token.data(),
                                 token.size()),
              1);
    EXPECT_EQ(server_rows(url, "public." + store_table_name(planted_key)), 1);
}

// A session of the test's own that holds a lock until it is done.
class lock_holder {
  public:
    lock_holder(const std::string &url, const std::string &sql) : conn_(PQconnectdb(url.c_str())) {
        PGresult *res = PQexec(conn_, sql.c_str());
        EXPECT_TRUE(PQresultStatus(res) == PGRES_COMMAND_OK ||
                    PQresultStatus(res) == PGRES_TUPLES_OK)
            << PQresultErrorMessage(res);
        PQclear(res);
    }
    ~lock_holder() {
        PQfinish(conn_);
    }
    lock_holder(const lock_holder &) = delete;
    lock_holder &operator=(const lock_holder &) = delete;

  private:
    PGconn *conn_;
};

std::string with_options(const std::string &url, const std::string &options) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + options;
}

// Waits that end after the store's timeout, or a lower one that the URL
// sets, with the lock waited for named and nothing recorded.
TEST(PostgresqlStore, WaitsForLocksNoLongerThanItsTimeout) {
    const std::string url = store_test::server_url();
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes first = store_test::random_bytes(20), second = store_test::random_bytes(20);
    store_ptr warm = open_store(with_options(url, "timeout=2"), CHAUM_STORE_OPEN_CREATE);
    ASSERT_TRUE(warm);
    ASSERT_EQ(chaum_store_redeem(warm.get(), key.data(), key.size(), first.data(), first.size()),
              1);
    struct waiter {
        const char *name;
        std::string location;
        int seconds;
        const char *detail;
    };
    const waiter waiters[] = {
        {"a store with the table's statements", "", 2, "a lock on chaum_store.spent_"},
        {"a new store", with_options(url, "timeout=2"), 2, "a lock on chaum_store.spent_"},
        {"a statement_timeout in the URL",
         with_options(url, "options=-c%20statement_timeout%3D500"), 0, "statement timeout"},
    };
    {
        const lock_holder holder(url, "BEGIN; LOCK TABLE chaum_store." + store_table_name(key) +
                                          " IN ACCESS EXCLUSIVE MODE");
        for (const waiter &w : waiters) {
            SCOPED_TRACE(w.name);
            store_ptr fresh = w.location.empty() ? nullptr : open_store(w.location);
            chaum_store *store = w.location.empty() ? warm.get() : fresh.get();
            ASSERT_NE(store, nullptr);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(
                chaum_store_redeem(store, key.data(), key.size(), second.data(), second.size()),
                CHAUM_STORE_ERR_BUSY);
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_GE(waited, std::chrono::milliseconds(w.seconds * 1000 - 100));
            EXPECT_LE(waited, std::chrono::seconds(w.seconds + 2));
            EXPECT_NE(std::string(chaum_store_detail()).find(w.detail), std::string::npos)
                << chaum_store_detail();
        }
    }
    EXPECT_EQ(
        chaum_store_is_spent(warm.get(), key.data(), key.size(), second.data(), second.size()), 0);

    // The lock under which the schema is made, held by anyone.
    const store_test::scratch_database database;
    const std::string empty = database.url();
    const lock_holder holder(empty, "SELECT pg_advisory_lock(1129599793)");
    const auto start = std::chrono::steady_clock::now();
    expect_refused(with_options(empty, "timeout=2"), CHAUM_STORE_ERR_BUSY, "advisory lock");
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// Two verifiers redeem the same tokens at once, in opposite orders: both
// batches insert in one order, so neither deadlocks, and each token is
// accepted once.
TEST(PostgresqlStore, OppositeBatchesOfTheSameTokensDoNotDeadlock) {
    constexpr std::size_t count = 4000;
    constexpr int rounds = 10;
    const std::string url = store_test::server_url();
    store_ptr a = open_store(url, CHAUM_STORE_OPEN_CREATE), b = open_store(url);
    ASSERT_TRUE(a && b);
    for (int round = 0; round < rounds; round++) {
        const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
        const token_set forward(count);
        std::vector<chaum_store_id> backward(forward.ids.rbegin(), forward.ids.rend());
        // The key's table first, so that both batches meet in its index.
        ASSERT_EQ(chaum_store_is_spent(a.get(), key.data(), key.size(), forward.ids[0].data,
                                       forward.ids[0].len),
                  0);
        std::vector<unsigned char> accepted_a(count), accepted_b(count);
        int rc_a = 0, rc_b = 0;
        std::string detail_a, detail_b;
        std::thread ta([&] {
            rc_a = chaum_store_redeem_batch(a.get(), key.data(), key.size(), forward.ids.data(),
                                            count, accepted_a.data());
            detail_a = chaum_store_detail();
        });
        std::thread tb([&] {
            rc_b = chaum_store_redeem_batch(b.get(), key.data(), key.size(), backward.data(), count,
                                            accepted_b.data());
            detail_b = chaum_store_detail();
        });
        ta.join();
        tb.join();
        ASSERT_GE(rc_a, 0) << detail_a;
        ASSERT_GE(rc_b, 0) << detail_b;
        EXPECT_EQ(rc_a + rc_b, static_cast<int>(count)) << "round " << round;
        for (std::size_t i = 0; i < count; i++)
            ASSERT_EQ(accepted_a[i] + accepted_b[count - 1 - i], 1) << "token " << i;
    }
}

// A server reached over a network must prove it is the one named; a Unix
// socket or a loopback address need not. The refusal comes before libpq
// sends anything that matters, and the others fail to connect (port 1).
TEST(PostgresqlStore, RefusesAnUnverifiedServerOverANetwork) {
    struct transport {
        const char *name;
        const char *options;
        int flags;
        int code;
    };
    const int insecure = CHAUM_STORE_ERR_INSECURE_TRANSPORT;
    const int unreachable = CHAUM_STORE_ERR_UNREACHABLE;
    const transport cases[] = {
        {"a name, sslmode=require", "host=db.example.invalid&hostaddr=127.0.0.1&sslmode=require", 0,
         insecure},
        {"a name, sslmode left to its default", "host=db.example.invalid&hostaddr=127.0.0.1", 0,
         insecure},
        {"a name, sslmode=disable", "host=db.example.invalid&hostaddr=127.0.0.1&sslmode=disable", 0,
         insecure},
        {"an address of another machine", "hostaddr=192.0.2.1&sslmode=require", 0, insecure},
        {"localhost that goes elsewhere", "host=localhost&hostaddr=192.0.2.1&sslmode=require", 0,
         insecure},
        {"one of several hosts", "host=/tmp/nowhere,db.example.invalid&hostaddr=,127.0.0.1", 0,
         insecure},
        {"verify-full", "host=db.example.invalid&hostaddr=127.0.0.1&sslmode=verify-full", 0,
         unreachable},
        {"verify-ca", "host=db.example.invalid&hostaddr=127.0.0.1&sslmode=verify-ca", 0,
         unreachable},
        {"accepted on purpose", "host=db.example.invalid&hostaddr=127.0.0.1&sslmode=require",
         CHAUM_STORE_OPEN_ALLOW_INSECURE_TRANSPORT, unreachable},
        {"loopback address", "host=127.0.0.1&sslmode=disable", 0, unreachable},
        {"loopback name", "host=localhost&sslmode=disable", 0, unreachable},
        {"IPv6 loopback", "host=::1&hostaddr=127.0.0.1", 0, unreachable},
        {"Unix socket", "host=/tmp/nowhere", 0, unreachable},
    };
    for (const transport &c : cases) {
        const std::string location = std::string("postgresql:///postgres?port=1&") + c.options;
        chaum_store *s = nullptr;
        EXPECT_EQ(chaum_store_open(&s, location.c_str(), c.flags), c.code)
            << c.name << ": " << chaum_store_detail();
        if (c.code != insecure)
            continue;
        const std::string detail = chaum_store_detail();
        EXPECT_NE(detail.find("an impostor server could make spent tokens redeemable"),
                  std::string::npos)
            << detail;
        EXPECT_NE(detail.find("verify-full"), std::string::npos) << detail;
    }
}

// A service file is read as libpq reads it, and what it sets counts as if
// the URL said it: its host must be verified too.
TEST(PostgresqlStore, ReadsServiceFilesAndChecksWhatTheySet) {
    const std::string path =
        store_test::scratch_dir() + "/" + store_test::fresh_name("pg_service_");
    std::ofstream(path) << "[chaum_local]\nhost=" << store_test::server_socket()
                        << "\nuser=chaum\ndbname=postgres\n"
                        << "[chaum_impostor]\nhost=db.example.invalid\nhostaddr=127.0.0.1\n"
                           "port=1\nsslmode=require\n";
    ASSERT_EQ(setenv("PGSERVICEFILE", path.c_str(), 1), 0);
    EXPECT_TRUE(open_store("postgresql://?service=chaum_local", CHAUM_STORE_OPEN_CREATE));
    expect_refused("postgresql://?service=chaum_impostor", CHAUM_STORE_ERR_INSECURE_TRANSPORT,
                   "db.example.invalid is reached over a network with sslmode=require");
    ASSERT_EQ(setenv("PGHOST", "db.example.invalid", 1), 0);
    expect_refused("postgresql:///postgres?hostaddr=127.0.0.1&port=1",
                   CHAUM_STORE_ERR_INSECURE_TRANSPORT, "db.example.invalid is reached");
    unsetenv("PGHOST");
    unsetenv("PGSERVICEFILE");
    std::remove(path.c_str());
}

TEST(PostgresqlStore, ReportsAServerThatDoesNotAnswer) {
    const std::string nowhere = store_test::scratch_dir() + "/no-server-here";
    expect_refused("postgresql://chaum@/postgres?host=" + nowhere, CHAUM_STORE_ERR_UNREACHABLE,
                   nowhere);
    expect_refused(store_test::server_url() + "&durability=sometimes", CHAUM_STORE_ERR_LOCATION,
                   "durability");
}

} // namespace

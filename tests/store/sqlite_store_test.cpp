// SPDX-License-Identifier: Apache-2.0
// What the SQLite back end refuses, and what it leaves behind when it does:
// files that are not stores, places that cannot be reached, tables that are
// not the store's own, a file of two names; and how long it waits for
// another connection's lock. The table names come from the test support,
// computed apart from the store as its header documents them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chaum/store.h>

#include "store_checks.hpp"
#include "store_places.hpp"
#include "support/store_names.hpp"

namespace {

using store_test::bytes;
using store_test::expect_refused;
using store_test::open_store;
using test_support::store_table_name;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string sqlite_path(const std::string &name) {
    return store_test::fresh_location("sqlite", name);
}

// One statement on an SQLite file of the test's own making.
void sqlite_exec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The rows of a table, read apart from the store.
int sqlite_rows(const std::string &path, const std::string &table) {
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    int rows = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        rows = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

TEST(SqliteStore, KeepsATableNamedAfterEachKey) {
    const std::string path = sqlite_path("tables");
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes token = store_test::random_bytes(20);
    ASSERT_EQ(chaum_store_redeem(open_store(path, CHAUM_STORE_OPEN_CREATE).get(), key.data(),
                                 key.size(), token.data(), token.size()),
              1);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT token FROM " + store_table_name(key)).c_str(), -1,
                                 &stmt, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const auto *stored = static_cast<const unsigned char *>(sqlite3_column_blob(stmt, 0));
    EXPECT_EQ(bytes(stored, stored + sqlite3_column_bytes(stmt, 0)), token);
    sqlite3_finalize(stmt);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(store_table_name({0x00}), "spent_aa");
    EXPECT_EQ(store_table_name({'f', 'o', 'o', 'b', 'a'}), "spent_mzxw6ytb");
}

TEST(SqliteStore, RefusesAFileThatIsNotADatabaseAndLeavesItAlone) {
    const std::string path = sqlite_path("text");
    const std::string text(4096, 'x');
    std::ofstream(path, std::ios::binary) << text;
    expect_refused(path, CHAUM_STORE_ERR_NOT_A_STORE, "not a database");
    expect_refused(path, CHAUM_STORE_ERR_NOT_A_STORE, "not a database", 0);
    EXPECT_EQ(read_file(path), text);
    EXPECT_FALSE(exists(path + "-wal"));
}

TEST(SqliteStore, RefusesADatabaseOfSomethingElse) {
    const std::string path = sqlite_path("other");
    sqlite_exec(path, "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT)");
    const std::string before = read_file(path);
    expect_refused(path, CHAUM_STORE_ERR_NOT_A_STORE, "something else");
    EXPECT_EQ(read_file(path), before);

    const std::string marked = sqlite_path("marked");
    sqlite_exec(marked, "PRAGMA application_id = 12345");
    expect_refused(marked, CHAUM_STORE_ERR_NOT_A_STORE, "something else");
}

// An empty file holds no store: opening it as one leaves it empty; creating
// one takes it.
TEST(SqliteStore, TakesAnEmptyFileOnlyToCreateAStore) {
    const std::string path = sqlite_path("empty");
    std::ofstream(path, std::ios::binary).flush();
    expect_refused(path, CHAUM_STORE_ERR_NO_STORE, "holds no spent-token store", 0);
    EXPECT_EQ(read_file(path), "");
    EXPECT_FALSE(exists(path + "-wal"));
    EXPECT_TRUE(open_store(path, CHAUM_STORE_OPEN_CREATE));
    EXPECT_TRUE(open_store(path));
}

TEST(SqliteStore, ReportsPlacesItCannotOpen) {
    const std::string missing = store_test::scratch_dir() + "/no-such-folder/spent.db";
    expect_refused(missing, CHAUM_STORE_ERR_UNREACHABLE, "unable to open");
    expect_refused(missing, CHAUM_STORE_ERR_NO_STORE, "no such file", 0);
    expect_refused(store_test::scratch_dir(), CHAUM_STORE_ERR_UNREACHABLE, "");
    expect_refused(sqlite_path("options") + "?journal=off", CHAUM_STORE_ERR_LOCATION,
                   "only the durability and timeout options");
}

// A file with the store's mark whose key table lacks the unique index that
// keeps a token once (made by hand, or by another program) is refused, and
// nothing is recorded in it.
TEST(SqliteStore, RefusesKeyTablesThatAreNotTheStoresOwn) {
    struct shape {
        const char *name;
        const char *columns;
        const char *detail;
    };
    const shape shapes[] = {
        {"no key", "(token BLOB)", "has no primary key or unique index on exactly its token"},
        {"key on another column", "(id INTEGER PRIMARY KEY, token BLOB)", "has no primary key"},
        {"key of two columns", "(token BLOB, n INT, PRIMARY KEY (token, n))", "has no primary"},
        {"view", "AS SELECT x'00' AS token", "is a view, not an ordinary table"},
    };
    for (const shape &c : shapes) {
        const std::string path = sqlite_path("shape");
        EXPECT_TRUE(open_store(path, CHAUM_STORE_OPEN_CREATE));
        const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
        const std::string table = store_table_name(key);
        const bool view = std::string(c.columns).starts_with("AS");
        sqlite_exec(path,
                    std::string(view ? "CREATE VIEW " : "CREATE TABLE ") + table + " " + c.columns);
        const store_test::store_ptr opened = open_store(path);
        chaum_store *s = opened.get();
        ASSERT_NE(s, nullptr);
        const bytes token = store_test::random_bytes(20);
        for (int round = 0; round < 3; round++)
            EXPECT_EQ(chaum_store_redeem(s, key.data(), key.size(), token.data(), token.size()),
                      CHAUM_STORE_ERR_NOT_A_STORE)
                << c.name;
        EXPECT_NE(std::string(chaum_store_detail()).find(table + " "), std::string::npos)
            << chaum_store_detail();
        EXPECT_NE(std::string(chaum_store_detail()).find(c.detail), std::string::npos)
            << c.name << ": " << chaum_store_detail();
        EXPECT_EQ(chaum_store_is_spent(s, key.data(), key.size(), token.data(), token.size()),
                  CHAUM_STORE_ERR_NOT_A_STORE);
        if (!view) {
            EXPECT_EQ(sqlite_rows(path, table), 0) << c.name;
        }
    }
    const std::string path = sqlite_path("tombstones");
    EXPECT_TRUE(open_store(path, CHAUM_STORE_OPEN_CREATE));
    sqlite_exec(path, "DROP TABLE retired_keys; CREATE TABLE retired_keys (key_id BLOB, "
                      "retired_at INTEGER)");
    expect_refused(path, CHAUM_STORE_ERR_NOT_A_STORE, "retired_keys has no primary key", 0);
}

// Each name of a file has a write-ahead log of its own in SQLite, so a
// second name would accept every token once more.
TEST(SqliteStore, RefusesAFileOfTwoNames) {
    const std::string path = sqlite_path("linked");
    const std::string link = path + ".link";
    EXPECT_TRUE(open_store(path, CHAUM_STORE_OPEN_CREATE));
    std::remove(link.c_str());
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    for (const std::string &name : {path, link})
        expect_refused(name, CHAUM_STORE_ERR_NOT_A_STORE, "2 hard links", 0);
    std::remove(link.c_str());
    EXPECT_TRUE(open_store(path));
}

// A store of the version before tombstones: its spent tokens stay spent.
TEST(SqliteStore, OpensAStoreOfAnEarlierVersion) {
    const std::string path = sqlite_path("earlier");
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    sqlite_exec(path, "PRAGMA application_id = 1129599793; CREATE TABLE \"" +
                          store_table_name(key) +
                          "\" (token BLOB PRIMARY KEY NOT NULL) WITHOUT ROWID; INSERT INTO " +
                          store_table_name(key) + " VALUES (x'0102030405060708090a0b0c0d0e0f10')");
    const store_test::store_ptr opened = open_store(path);
    chaum_store *s = opened.get();
    ASSERT_NE(s, nullptr);
    const bytes token = test_support::hex("0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(chaum_store_redeem(s, key.data(), key.size(), token.data(), token.size()), 0);
    EXPECT_EQ(chaum_store_retire_key(s, key.data(), key.size(), nullptr), 1);
}

// Another connection's write lock, held for longer than the timeout: the
// redemption ends after the timeout, says what it waited for, and records
// nothing.
TEST(SqliteStore, WaitsForALockNoLongerThanItsTimeout) {
    const std::string path = sqlite_path("locked");
    const store_test::store_ptr opened = open_store(path + "?timeout=1", CHAUM_STORE_OPEN_CREATE);
    chaum_store *s = opened.get();
    ASSERT_NE(s, nullptr);
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes token = store_test::random_bytes(20);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(chaum_store_redeem(s, key.data(), key.size(), token.data(), token.size()),
              CHAUM_STORE_ERR_BUSY);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LE(waited, std::chrono::seconds(3));
    EXPECT_NE(std::string(chaum_store_detail()).find("waited 1 s"), std::string::npos)
        << chaum_store_detail();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(chaum_store_is_spent(s, key.data(), key.size(), token.data(), token.size()), 0);
    EXPECT_EQ(chaum_store_redeem(s, key.data(), key.size(), token.data(), token.size()), 1);
}

} // namespace

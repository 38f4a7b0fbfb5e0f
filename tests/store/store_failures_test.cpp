// What each back end refuses, and what it leaves behind when it does: files
// that are not stores, places that cannot be reached, tables of the wrong
// shape. The table names are computed here apart from the store, as the
// header documents them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <sqlite3.h>
#include <sys/stat.h>

#include <chaum/store.h>

#ifdef CHAUM_TEST_POSTGRESQL
#include <libpq-fe.h>
#endif

#include "store_places.hpp"

namespace {

using store_test::bytes;

// "spent_" and |key| in lowercase RFC 4648 base32 without padding, written
// out bit by bit.
std::string table_of(const bytes &key) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string bits;
    for (unsigned char b : key)
        for (int i = 7; i >= 0; i--)
            bits += ((b >> i) & 1) != 0 ? '1' : '0';
    while (bits.size() % 5 != 0)
        bits += '0';
    std::string name = "spent_";
    for (std::size_t i = 0; i < bits.size(); i += 5)
        name += alphabet[std::stoi(bits.substr(i, 5), nullptr, 2)];
    return name;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens |location| expecting |code|, with |detail| in the back end's text.
void expect_refused(const std::string &location, int code, const std::string &detail) {
    chaum_store *s = reinterpret_cast<chaum_store *>(&code);
    EXPECT_EQ(chaum_store_open(&s, location.c_str()), code) << location;
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(std::string(chaum_store_detail()).find(detail), std::string::npos)
        << "detail: " << chaum_store_detail();
    const char *file = nullptr;
    EXPECT_EQ(tessera_thread_error(&file, nullptr), 1);
    tessera_clear_thread_error();
}

std::string sqlite_path(const std::string &name) {
    return store_test::fresh_location("sqlite", name);
}

// One statement on an SQLite file of the test's own making.
void sqlite_exec(const std::string &path, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(SqliteStore, KeepsATableNamedAfterEachKey) {
    const std::string path = sqlite_path("tables");
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes token = store_test::random_bytes(20);
    chaum_store *s = nullptr;
    ASSERT_EQ(chaum_store_open(&s, path.c_str()), 1) << chaum_store_detail();
    ASSERT_EQ(chaum_store_redeem(s, key.data(), key.size(), token.data(), token.size()), 1);
    chaum_store_close(s);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, ("SELECT token FROM " + table_of(key)).c_str(), -1, &stmt, nullptr),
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
    EXPECT_EQ(table_of({0x00}), "spent_aa");
    EXPECT_EQ(table_of({'f', 'o', 'o', 'b', 'a'}), "spent_mzxw6ytb");
}

TEST(SqliteStore, RefusesAFileThatIsNotADatabaseAndLeavesItAlone) {
    const std::string path = sqlite_path("text");
    const std::string text(4096, 'x');
    std::ofstream(path, std::ios::binary) << text;
    expect_refused(path, CHAUM_STORE_ERR_NOT_A_STORE, "not a database");
    EXPECT_EQ(read_file(path), text);
    struct stat st;
    EXPECT_NE(stat((path + "-wal").c_str(), &st), 0);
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

TEST(SqliteStore, TakesAnEmptyDatabase) {
    const std::string path = sqlite_path("empty");
    std::ofstream(path, std::ios::binary).flush();
    chaum_store *s = nullptr;
    EXPECT_EQ(chaum_store_open(&s, path.c_str()), 1) << chaum_store_detail();
    chaum_store_close(s);
}

TEST(SqliteStore, ReportsPlacesItCannotOpen) {
    expect_refused(store_test::scratch_dir() + "/no-such-folder/spent.db",
                   CHAUM_STORE_ERR_UNREACHABLE, "unable to open");
    expect_refused(store_test::scratch_dir(), CHAUM_STORE_ERR_UNREACHABLE, "");
    expect_refused(sqlite_path("options") + "?journal=off", CHAUM_STORE_ERR_LOCATION,
                   "only the durability option");
}

#ifdef CHAUM_TEST_POSTGRESQL

// A statement on the test server, outside the store.
void server_exec(const std::string &sql) {
    PGconn *conn = PQconnectdb(store_test::server_url().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult *res = PQexec(conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
}

TEST(PostgresqlStore, ReportsAServerThatDoesNotAnswerWithoutItsPassword) {
    const std::string nowhere = store_test::scratch_dir() + "/no-server-here";
    expect_refused("postgresql://chaum:hunter2@/postgres?host=" + nowhere,
                   CHAUM_STORE_ERR_UNREACHABLE, nowhere);
    EXPECT_EQ(std::string(chaum_store_detail()).find("hunter2"), std::string::npos);
    expect_refused("postgresql:///postgres?host=" + nowhere + "&password=hunter2",
                   CHAUM_STORE_ERR_UNREACHABLE, nowhere);
    EXPECT_EQ(std::string(chaum_store_detail()).find("hunter2"), std::string::npos);
}

TEST(PostgresqlStore, RefusesAMalformedUrl) {
    expect_refused("postgresql://db/t?no_such_parameter=1", CHAUM_STORE_ERR_LOCATION,
                   "no_such_parameter");
    expect_refused(store_test::server_url() + "&durability=sometimes", CHAUM_STORE_ERR_LOCATION,
                   "durability");
}

TEST(PostgresqlStore, RefusesATableOfAnotherShape) {
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    server_exec("CREATE TABLE " + table_of(key) + " (serial integer PRIMARY KEY)");
    chaum_store *s = nullptr;
    ASSERT_EQ(chaum_store_open(&s, store_test::server_url().c_str()), 1) << chaum_store_detail();
    const bytes token = store_test::random_bytes(20);
    EXPECT_EQ(chaum_store_redeem(s, key.data(), key.size(), token.data(), token.size()),
              CHAUM_STORE_ERR_NOT_A_STORE);
    EXPECT_NE(std::string(chaum_store_detail()).find("token"), std::string::npos)
        << chaum_store_detail();
    chaum_store_close(s);
    server_exec("DROP TABLE " + table_of(key));
}

TEST(PostgresqlStore, KeepsATableNamedAfterEachKey) {
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes token = {0xde, 0xad, 0xbe, 0xef};
    chaum_store *s = nullptr;
    ASSERT_EQ(chaum_store_open(&s, store_test::server_url().c_str()), 1) << chaum_store_detail();
    ASSERT_EQ(chaum_store_redeem(s, key.data(), key.size(), token.data(), token.size()), 1);
    chaum_store_close(s);
    PGconn *conn = PQconnectdb(store_test::server_url().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
    PGresult *res = PQexec(conn, ("SELECT encode(token, 'hex') FROM " + table_of(key)).c_str());
    ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQresultErrorMessage(res);
    ASSERT_EQ(PQntuples(res), 1);
    EXPECT_STREQ(PQgetvalue(res, 0, 0), "deadbeef");
    PQclear(res);
    PQfinish(conn);
}

#endif

} // namespace

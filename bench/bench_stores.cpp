// SPDX-License-Identifier: Apache-2.0
#include "bench_stores.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/rand.h>
#include <sqlite3.h>
#include <unistd.h>

#ifdef CHAUM_BENCH_POSTGRESQL
#include <libpq-fe.h>
#endif

#include "support/store_names.hpp"
#include "token_pool.hpp"

namespace chaum_bench {

store_owner open_store(const std::string &location) {
    chaum_store *s = nullptr;
    // The flag creates a missing store, and any result other than 1 is a failure.
    const int rc = chaum_store_open(&s, location.c_str(), CHAUM_STORE_OPEN_CREATE);
    // The code and detail are printed first, because require_that is given only a name and a truth
    // value.
    if (rc != 1)
        std::fprintf(stderr, "store %s: %s (%s)\n", location.c_str(), chaum_store_error_message(rc),
                     chaum_store_detail());
    require_that("chaum_store_open", rc == 1);
    return store_owner(s);
}

// With name "spend", process 4711 and options "?durability=normal" the file is spend-4711.db and
// the result ends in "spend-4711.db?durability=normal". The same name gives the same path within a
// process, so a second call deletes the first one's file.
std::string sqlite_location(const char *name, const char *options) {
    const std::string path =
        std::string(CHAUM_BENCH_SCRATCH_DIR) + "/" + name + "-" + std::to_string(getpid()) + ".db";
    // A process number can come round again, and SQLite would pair a leftover -wal with the new
    // database.
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    return path + options;
}

std::string with_option(const std::string &url, const char *option) {
    return url + (url.find('?') == std::string::npos ? '?' : '&') + option;
}

std::string without_options(const std::string &location) {
    std::string out = location;
    // The separator goes with the option: "db?x=1&durability=normal" becomes "db?x=1".
    for (const char *option : {"?durability=normal", "&durability=normal"})
        if (const std::size_t at = out.find(option); at != std::string::npos)
            out.erase(at, std::strlen(option));
    return out;
}

std::string server_url() {
#ifdef CHAUM_BENCH_POSTGRESQL
    const char *url = std::getenv("CHAUM_TEST_PG_URL");
    return url != nullptr ? url : "";
#else
    return "";
#endif
}

bytes random_bytes(std::size_t n) {
    bytes out(n);
    require_that("RAND_bytes", RAND_bytes(out.data(), static_cast<int>(n)) == 1);
    return out;
}

bool exec_at(const std::string &location, const std::string &sql) {
    const std::string target = without_options(location);
#ifdef CHAUM_BENCH_POSTGRESQL
    if (target.starts_with("postgres")) {
        PGconn *conn = PQconnectdb(target.c_str());
        PGresult *res = PQexec(conn, sql.c_str());
        // A failed connection also ends here, since PQexec then gives no successful status. A
        // statement that returns rows has another status and counts as failed.
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        PQfinish(conn);
        return ok;
    }
#endif
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
    bool ok = sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db, CHAUM_STORE_BUSY_TIMEOUT_MS);
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite usually hands out a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    return ok;
}

std::string key_table(const std::string &location, const bytes &key_id) {
    const std::string table = test_support::store_table_name(key_id);
    if (location.starts_with("postgres"))
        return std::string(test_support::store_schema) + "." + table;
    return table;
}

} // namespace chaum_bench

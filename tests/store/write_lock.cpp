// SPDX-License-Identifier: Apache-2.0
#include "write_lock.hpp"

#include <cstdio>

#include <sqlite3.h>

#ifdef CHAUM_TEST_POSTGRESQL
#include <libpq-fe.h>
#endif

#include "support/store_names.hpp"

namespace store_test {

// Opens a separate connection and starts a transaction on it that takes the lock, so the lock
// lasts as long as that transaction stays open. The location's prefix picks SQLite or PostgreSQL,
// and the handle is kept even when locking fails, with held_ telling the outcome. The destructor
// goes through release(), which nulls the handles so that a second call does nothing.
write_lock::write_lock(const std::string &location, const test_support::bytes &key_id) {
    const std::string target = location.substr(0, location.find('?'));
    if (!location.starts_with("postgres")) {
        sqlite3 *db = nullptr;
        held_ = sqlite3_open(target.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite_ = db;
        return;
    }
#ifdef CHAUM_TEST_POSTGRESQL
    PGconn *conn = PQconnectdb(location.c_str());
    // Both statements go in one PQexec, which returns the last one's result, so held_ reflects
    // LOCK TABLE.
    PGresult *res =
        PQexec(conn, ("BEGIN; LOCK TABLE " + std::string(test_support::store_schema) + "." +
                      test_support::store_table_name(key_id) + " IN ACCESS EXCLUSIVE MODE")
                         .c_str());
    held_ = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!held_)
        std::fprintf(stderr, "write_lock: %s", PQerrorMessage(conn));
    PQclear(res);
    postgresql_ = conn;
#else
    (void)key_id;
#endif
}

write_lock::~write_lock() {
    release();
}

void write_lock::release() {
    if (sqlite_ != nullptr) {
        auto *db = static_cast<sqlite3 *>(sqlite_);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        sqlite_ = nullptr;
    }
#ifdef CHAUM_TEST_POSTGRESQL
    if (postgresql_ != nullptr) {
        // Closing the connection makes the server roll back the open transaction, which drops the
        // table lock.
        PQfinish(static_cast<PGconn *>(postgresql_));
        postgresql_ = nullptr;
    }
#endif
    held_ = false;
}

} // namespace store_test

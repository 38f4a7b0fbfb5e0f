// SPDX-License-Identifier: Apache-2.0
// The write lock of an SQLite store held by another connection, so that the
// store's redemptions wait until the test releases it.
#ifndef CHAUM_TEST_SERVICES_STORE_LOCK_HPP
#define CHAUM_TEST_SERVICES_STORE_LOCK_HPP

#include <sqlite3.h>
#include <string>

namespace chaum_test {

// A write transaction on the store at |path|, held until release().
class write_lock {
  public:
    explicit write_lock(const std::string &path) {
        ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
              sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~write_lock() {
        release();
        sqlite3_close(db_);
    }
    write_lock(const write_lock &) = delete;
    write_lock &operator=(const write_lock &) = delete;
    bool ok() const {
        return ok_;
    }
    void release() {
        if (ok_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        ok_ = false;
    }

  private:
    sqlite3 *db_ = nullptr;
    bool ok_ = false;
};

} // namespace chaum_test

#endif

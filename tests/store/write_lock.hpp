// SPDX-License-Identifier: Apache-2.0
// The lock that a redemption of a key needs, taken apart from the store by a
// connection of the test's own and held until it is let go: SQLite's write
// lock on the file, or an exclusive lock on the key's table on PostgreSQL
// (which must exist).
#ifndef STORE_TEST_WRITE_LOCK_HPP
#define STORE_TEST_WRITE_LOCK_HPP

#include <string>

#include "support/bytes.hpp"

namespace store_test {

class write_lock {
  public:
    write_lock(const std::string &location, const test_support::bytes &key_id);
    ~write_lock();
    write_lock(const write_lock &) = delete;
    write_lock &operator=(const write_lock &) = delete;

    // Whether the lock was taken.
    bool held() const {
        return held_;
    }
    // Lets the lock go now.
    void release();

  private:
    void *sqlite_ = nullptr;
    void *postgresql_ = nullptr;
    bool held_ = false;
};

} // namespace store_test

#endif

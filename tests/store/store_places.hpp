// SPDX-License-Identifier: Apache-2.0
// Where the store tests keep their stores: a fresh SQLite file under the
// test run's folder, or the test run's own PostgreSQL server, and fresh key
// ids so that tests on one server never meet.
#ifndef CHAUM_STORE_PLACES_HPP
#define CHAUM_STORE_PLACES_HPP

#include <string>
#include <vector>

#include "support/bytes.hpp"

namespace store_test {

using test_support::bytes;

// The back ends this build has: "sqlite", and "postgresql" unless it is left
// out.
std::vector<std::string> backends();

// A location of |backend| that no other test uses: a new SQLite file named
// after |name|, or the server's URL (tables are per key, and keys fresh).
std::string fresh_location(const std::string &backend, const std::string &name);

// The test server's URL, from CHAUM_TEST_PG_URL or the file postgresql/url in
// the folder CHAUM_TEST_DIR; aborts when neither is set (run the tests through
// ctest, which starts the server).
std::string server_url();

// The folder of the test server's Unix socket.
std::string server_socket();

// The test server's URL for |database| as |role| (the server's own
// superuser when empty).
std::string server_url_for(const std::string &database, const std::string &role = "");

// A new database on the test server for as long as it lives, for tests that
// need a database without a store, or roles of their own; dropped after, so
// that the server has no pages of it left to write when it stops.
class scratch_database {
  public:
    scratch_database();
    ~scratch_database();
    scratch_database(const scratch_database &) = delete;
    scratch_database &operator=(const scratch_database &) = delete;

    const std::string &name() const {
        return name_;
    }
    // Its URL as |role| (the server's superuser when empty).
    std::string url(const std::string &role = "") const;
    // Drops it now, its sessions ended.
    void drop() const;

  private:
    std::string name_;
};

// Runs |sql| on the test server as its superuser, in |database| (postgres
// when empty) or at |url|; aborts the test program when it fails.
void server_exec(const std::string &sql, const std::string &database = "");
void exec_at(const std::string &url, const std::string &sql);

// A name no other test uses: |prefix| and random hex digits.
std::string fresh_name(const std::string &prefix);

// A folder for the test's files: tmp/ in CHAUM_TEST_DIR, else /tmp.
std::string scratch_dir();

// |n| random bytes.
bytes random_bytes(std::size_t n);

} // namespace store_test

#endif

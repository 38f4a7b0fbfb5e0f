// SPDX-License-Identifier: Apache-2.0
// The stores the store's benchmarks run on: a fresh SQLite file in the
// benchmark's scratch folder, or the run's PostgreSQL server
// (CHAUM_TEST_PG_URL), and the plain database connections beside them that
// look into a store or time what the store is measured against.
#ifndef CHAUM_BENCH_BENCH_STORES_HPP
#define CHAUM_BENCH_BENCH_STORES_HPP

#include <memory>
#include <string>

#include <chaum/store.h>

#include "parties.hpp"

namespace chaum_bench {

struct store_closer {
    void operator()(chaum_store *s) const {
        chaum_store_close(s);
    }
};
using store_owner = std::unique_ptr<chaum_store, store_closer>;

// The store at |location|, created when missing; aborts when it cannot be
// opened.
store_owner open_store(const std::string &location);

// A new SQLite file named after |name| and the process, |options| appended.
std::string sqlite_location(const char *name, const char *options);

// |url| with the store option |option| added to its parameters.
std::string with_option(const std::string &url, const char *option);

// |location| without the store's own options, as SQLite or libpq takes it.
std::string without_options(const std::string &location);

// The run's PostgreSQL server, or "" when the run has none (or this build no
// PostgreSQL).
std::string server_url();

// |n| random bytes.
bytes random_bytes(std::size_t n);

// Runs |sql| at |location| (the store's location, its options ignored) on a
// connection of its own; false when it fails.
bool exec_at(const std::string &location, const std::string &sql);

// The table of |key_id| in the store, qualified as the back end names it.
std::string key_table(const std::string &location, const bytes &key_id);

} // namespace chaum_bench

#endif

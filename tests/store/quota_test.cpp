// SPDX-License-Identifier: Apache-2.0
// The shared quota on the test's PostgreSQL server: counts shared by every
// connection, several counters counted all or none, windows that start
// again, give-backs, the sweep, exactly the limit taken by many processes'
// worth of connections at once, the table checked to be the store's own,
// and the arguments refused.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <chaum/store_quota.h>

#include "store_checks.hpp"
#include "store_places.hpp"

namespace {

// The tests pass the time in instead of reading a clock, so windows can end without any waiting.
// Being a multiple of 3600, it is a multiple of 60 too, and a window of either length that begins
// here ends at now + 3600 or now + 60.
constexpr std::int64_t now = 1767225600; // a multiple of 3600
constexpr std::uint32_t hour = 3600;

// Lets unique_ptr close the quota handle. unique_ptr skips its deleter for a null pointer, so a
// handle that failed to open is not passed to the close call.
struct quota_closer {
    void operator()(chaum_store_quota *q) const {
        chaum_store_quota_close(q);
    }
};
using quota_ptr = std::unique_ptr<chaum_store_quota, quota_closer>;

// A database of its own with a store in it.
struct quota_place {
    store_test::scratch_database database;
    quota_place() {
        // The returned handle is dropped at once; what matters is the store left behind in the
        // database, without which opening a quota with flags 0 fails with
        // CHAUM_STORE_ERR_NO_STORE.
        store_test::open_store(database.url(), CHAUM_STORE_OPEN_CREATE);
    }
    // Each call opens another handle on the same database. Tests declare the place before its
    // handles, so that the handles, destroyed in reverse order, close first.
    quota_ptr open() const {
        chaum_store_quota *q = nullptr;
        // EXPECT, since the fatal ASSERT macros can't be used in a function that returns a value.
        EXPECT_EQ(chaum_store_quota_open(&q, database.url().c_str(), 0), 1) << chaum_store_detail();
        return quota_ptr(q);
    }
};

// The counter holds pointers into |scope| and |client|, not copies. Both strings must outlive the
// call that uses it; a temporary passed within the same full expression as take() lasts long
// enough.
chaum_store_quota_counter counter(std::string_view scope, std::string_view client,
                                  std::uint64_t limit, std::uint32_t window = hour) {
    return {reinterpret_cast<const unsigned char *>(scope.data()),
            scope.size(),
            reinterpret_cast<const unsigned char *>(client.data()),
            client.size(),
            limit,
            window};
}

// Gives 1 when the tokens were taken, 0 when a limit refuses them and a negative code on an error.
// |retry_after| may be null.
int take(chaum_store_quota *q, const std::vector<chaum_store_quota_counter> &counters,
         std::uint64_t tokens, std::int64_t at, std::int64_t *retry_after = nullptr) {
    return chaum_store_quota_take(q, counters.data(), counters.size(), tokens, at, retry_after);
}

TEST(StoreQuota, CountsAcrossConnectionsPerWindow) {
    const quota_place place;
    const quota_ptr a = place.open(), b = place.open();
    const std::string scope = "login", alice = "alice";
    const std::vector<chaum_store_quota_counter> per_client = {counter(scope, alice, 3)};
    EXPECT_EQ(take(a.get(), per_client, 1, now), 1);
    EXPECT_EQ(take(b.get(), per_client, 2, now + 10), 1);
    std::int64_t retry_after = -1;
    // 1 + 2 tokens have used up the limit of 3, though they came through different handles. The
    // window ends at now + 3600, so the wait from now + 600 is 3000 seconds.
    EXPECT_EQ(take(a.get(), per_client, 1, now + 600, &retry_after), 0);
    EXPECT_EQ(retry_after, hour - 600);
    // Another client, another scope: counts of their own.
    EXPECT_EQ(take(b.get(), {counter(scope, "bob", 3)}, 3, now), 1);
    EXPECT_EQ(take(b.get(), {counter("other", alice, 3)}, 3, now), 1);
    // The next window starts again.
    EXPECT_EQ(take(b.get(), per_client, 3, now + hour), 1);
    // The second window runs to now + 7200, so a refusal at its very start reports a whole hour.
    EXPECT_EQ(take(a.get(), per_client, 1, now + hour, &retry_after), 0);
    EXPECT_EQ(retry_after, hour);
}

TEST(StoreQuota, CountsEveryCounterOrNone) {
    const quota_place place;
    const quota_ptr q = place.open();
    const std::string scope = "login";
    // One counter for the client with limit 1, and one with an empty client, shared by all of
    // them, with limit 2.
    const auto both = [&](const std::string &client) {
        return std::vector<chaum_store_quota_counter>{counter(scope, client, 1),
                                                      counter(scope, "", 2)};
    };
    EXPECT_EQ(take(q.get(), both("alice"), 1, now), 1);
    EXPECT_EQ(take(q.get(), both("bob"), 1, now), 1);
    // The total refuses carol: her own count stays untouched.
    EXPECT_EQ(take(q.get(), both("carol"), 1, now), 0);
    // Would be refused if the failed take had left a token on carol's counter, whose limit is 1.
    EXPECT_EQ(take(q.get(), {counter(scope, "carol", 1)}, 1, now), 1);
    // Alice's own count refuses her: the total stays at 2, so one more
    // token of the total's fits after a give-back.
    EXPECT_EQ(take(q.get(), both("alice"), 1, now), 0);
    // Gives one token back to both of bob's counters: his own goes from 1 to 0, the total from 2
    // to 1. Had alice's refused take raised the total to 3, it would now be 2 and bob's next take
    // would fail.
    EXPECT_EQ(chaum_store_quota_give_back(q.get(), both("bob").data(), 2, 1, now), 1);
    EXPECT_EQ(take(q.get(), both("bob"), 1, now), 1);
    EXPECT_EQ(take(q.get(), both("dave"), 1, now), 0);
}

TEST(StoreQuota, SweepsTheRowsOfWindowsThatEnded) {
    const quota_place place;
    const quota_ptr q = place.open();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(take(q.get(), {counter("login", "c" + std::to_string(i), 1, 60)}, 1, now), 1);
    ASSERT_EQ(take(q.get(), {counter("login", "long", 1, hour)}, 1, now), 1);
    // A value that no sweep here yields, so that the 0 below must have been written by the call.
    std::uint64_t removed = 99;
    EXPECT_EQ(chaum_store_quota_sweep(q.get(), now + 59, &removed), 1);
    EXPECT_EQ(removed, 0u);
    // A window has ended once the time reaches its end: at now + 59 the five 60-second rows stay,
    // at now + 60 they go.
    EXPECT_EQ(chaum_store_quota_sweep(q.get(), now + 60, &removed), 1);
    EXPECT_EQ(removed, 5u);
    // The hour-long row outlived the sweep: with its limit of 1 used, the take is refused. Had the
    // row been removed, it would succeed.
    EXPECT_EQ(take(q.get(), {counter("login", "long", 1, hour)}, 1, now + 61), 0);
}

TEST(StoreQuota, TakesExactlyTheLimitFromManyConnectionsAtOnce) {
    // 8 connections with 40 attempts make 320 takes for 100 tokens, so 220 must be refused.
    constexpr int connections = 8;
    constexpr int attempts = 40;
    constexpr std::uint64_t limit = 100;
    const quota_place place;
    std::atomic<int> taken{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t)
        threads.emplace_back([&] {
            // Opened inside the thread, so each thread contends for the one counter through a
            // connection of its own.
            const quota_ptr q = place.open();
            const std::vector<chaum_store_quota_counter> c = {counter("login", "", limit)};
            for (int i = 0; i < attempts; ++i) {
                const int rc = take(q.get(), c, 1, now);
                // A plain refusal, 0, is expected and goes uncounted; an error counts as a
                // failure, so that contention can't pass for a reached limit.
                if (rc == 1)
                    taken++;
                else if (rc < 0)
                    failed++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(taken.load(), static_cast<int>(limit));
}

TEST(StoreQuota, RefusesWhatIsNoStoreOfItsOwn) {
    const store_test::scratch_database empty;
    chaum_store_quota *q = nullptr;
    EXPECT_EQ(chaum_store_quota_open(&q, empty.url().c_str(), 0), CHAUM_STORE_ERR_NO_STORE);
    EXPECT_EQ(q, nullptr);
    const std::string sqlite = store_test::fresh_location("sqlite", "quota");
    EXPECT_EQ(chaum_store_quota_open(&q, sqlite.c_str(), 0), CHAUM_STORE_ERR_UNSUPPORTED);
    EXPECT_NE(std::string(chaum_store_detail()).find("needs a PostgreSQL store"),
              std::string::npos);

    const quota_place planted;
    // Planted before any quota is opened on this database. A key on scope alone would allow one
    // row per scope, and so no separate counts for its clients.
    store_test::exec_at(planted.database.url(),
                        "CREATE TABLE chaum_store.issuance_quota (scope bytea PRIMARY KEY,"
                        " client bytea, window_end bigint, used bigint)");
    EXPECT_EQ(chaum_store_quota_open(&q, planted.database.url().c_str(), 0),
              CHAUM_STORE_ERR_NOT_A_STORE);
    EXPECT_NE(std::string(chaum_store_detail()).find("no primary key on exactly (scope, client)"),
              std::string::npos)
        << chaum_store_detail();
    EXPECT_EQ(q, nullptr);
}

TEST(StoreQuota, RefusesArgumentsOutsideTheirRanges) {
    const quota_place place;
    const quota_ptr q = place.open();
    // Named strings, because the cases below keep pointers into them until the loop is done.
    const std::string scope = "login", long_scope(65, 's'), long_client(257, 'c');
    struct argument_case {
        const char *name;
        std::vector<chaum_store_quota_counter> counters;
        std::uint64_t tokens;
        std::int64_t at;
        int code;
    };
    chaum_store_quota_counter no_scope = counter(scope, "", 1);
    // The length stays 5, which sets this apart from the empty scope: a null pointer gives
    // TESSERA_ERR_NULL, a length of 0 gives TESSERA_ERR_TOO_SMALL.
    no_scope.scope = nullptr;
    const argument_case cases[] = {
        {"no_counter", {}, 1, now, TESSERA_ERR_TOO_SMALL},
        {"nine_counters", std::vector<chaum_store_quota_counter>(9, counter(scope, "", 1)), 1, now,
         TESSERA_ERR_TOO_LARGE},
        {"no_tokens", {counter(scope, "", 1)}, 0, now, TESSERA_ERR_TOO_SMALL},
        {"tokens_out_of_range",
         {counter(scope, "", 1)},
         std::uint64_t{1} << 62,
         now,
         TESSERA_ERR_TOO_LARGE},
        {"before_1970", {counter(scope, "", 1)}, 1, -1, TESSERA_ERR_TOO_SMALL},
        {"empty_scope", {counter("", "", 1)}, 1, now, TESSERA_ERR_TOO_SMALL},
        {"null_scope", {no_scope}, 1, now, TESSERA_ERR_NULL},
        {"long_scope", {counter(long_scope, "", 1)}, 1, now, TESSERA_ERR_TOO_LARGE},
        {"long_client", {counter(scope, long_client, 1)}, 1, now, TESSERA_ERR_TOO_LARGE},
        {"no_limit", {counter(scope, "", 0)}, 1, now, TESSERA_ERR_TOO_SMALL},
        {"no_window", {counter(scope, "", 1, 0)}, 1, now, TESSERA_ERR_TOO_SMALL},
        {"window_over_a_year",
         {counter(scope, "", 1, CHAUM_STORE_QUOTA_MAX_WINDOW_S + 1)},
         1,
         now,
         TESSERA_ERR_TOO_LARGE},
    };
    for (const argument_case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector's data() may be null. A valid pointer with a count of 0 makes sure that
        // the count is what gets refused.
        const chaum_store_quota_counter *list = c.counters.empty() ? &no_scope : c.counters.data();
        EXPECT_EQ(chaum_store_quota_take(q.get(), list, c.counters.size(), c.tokens, c.at, nullptr),
                  c.code);
        // Giving back is held to the same ranges, with the same codes, as taking.
        EXPECT_EQ(chaum_store_quota_give_back(q.get(), list, c.counters.size(), c.tokens, c.at),
                  c.code);
    }
    EXPECT_EQ(take(nullptr, {counter(scope, "", 1)}, 1, now), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_store_quota_sweep(q.get(), -1, nullptr), TESSERA_ERR_TOO_SMALL);
    // Nothing of those was counted.
    EXPECT_EQ(take(q.get(), {counter(scope, "", 1)}, 1, now), 1);
}

} // namespace

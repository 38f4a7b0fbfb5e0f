// SPDX-License-Identifier: Apache-2.0
// Quotas in memory: a table of takes over windows, client keys and the
// attester's total, each with its outcome and Retry-After; tokens counted,
// not requests; give-backs; and the table of client keys bounded and
// emptied when its window ends.
#include <gtest/gtest.h>

#include "quota.hpp"

namespace chaum_issuer {

namespace {

// Runs memory_quota through fixed clock times, so no test sleeps or reads the real time. The
// attester built by with_quota goes into each take together with a client key, a token count and a
// time, and the outcome and retry_after are compared. Counts live in the book and carry from one
// call to the next, so the order of takes matters and each scenario begins with a fresh book. The
// last test checks window_end, the rounding of times to windows, on its own.
constexpr std::int64_t window_start = 1767225600; // a multiple of 3600

// A limit of 0 means no limit: the per_client case passes 0 for the total, attester_total 0 for
// each client. The name is always login, so attesters made here share counts within one book
// unless a test renames them.
attester with_quota(std::uint64_t tokens, std::uint64_t per_client, std::size_t clients = 100) {
    attester a;
    a.name = "login";
    a.quota.window_seconds = 3600;
    a.quota.tokens = tokens;
    a.quota.tokens_per_client = per_client;
    a.quota.clients = clients;
    return a;
}

struct take_step {
    const char *client;
    std::uint64_t tokens;
    std::int64_t at; // seconds after window_start
    quota_outcome outcome;
    std::int64_t retry_after;
};

struct quota_case {
    const char *name;
    attester who;
    std::vector<take_step> steps;
};

// Retry-After is the time left in the window: at second 20 of 3600 it is 3580, and at second 3600
// a new window has begun, so alice's take succeeds. In the case both, bob is first stopped by the
// total (2 + 1 of 3) and, one window later, by his own limit of 2 while the total still has one
// left.
TEST(MemoryQuota, CountsTokensPerWindowClientAndAttester) {
    using o = quota_outcome;
    const quota_case cases[] = {
        {"per_client",
         with_quota(0, 2),
         {{"alice", 1, 0, o::taken, 0},
          {"alice", 1, 10, o::taken, 0},
          {"alice", 1, 20, o::over, 3580},
          {"bob", 1, 30, o::taken, 0},
          {"alice", 1, 3599, o::over, 1},
          {"alice", 1, 3600, o::taken, 0}}},
        {"tokens_not_requests",
         with_quota(0, 5),
         {{"alice", 3, 0, o::taken, 0},
          {"alice", 3, 1, o::over, 3599},
          {"alice", 2, 2, o::taken, 0},
          {"bob", 6, 3, o::over, 3597}}},
        {"attester_total",
         with_quota(3, 0),
         {{"", 1, 0, o::taken, 0},
          {"", 2, 0, o::taken, 0},
          {"", 1, 100, o::over, 3500},
          {"", 1, 7200, o::taken, 0}}},
        {"both",
         with_quota(3, 2),
         {{"alice", 2, 0, o::taken, 0},
          {"bob", 1, 0, o::taken, 0},
          {"bob", 1, 0, o::over, 3600},
          {"bob", 1, 3600, o::taken, 0},
          {"bob", 1, 3600, o::taken, 0},
          {"bob", 1, 3600, o::over, 3600}}},
        // Refused by its client's count, a take leaves the total alone.
        {"refusals_count_nothing",
         with_quota(3, 1),
         {{"alice", 1, 0, o::taken, 0},
          {"alice", 1, 0, o::over, 3600},
          {"alice", 1, 0, o::over, 3600},
          {"bob", 1, 0, o::taken, 0},
          {"carol", 1, 0, o::taken, 0},
          {"dave", 1, 0, o::over, 3600}}},
        {"clients_bounded",
         with_quota(0, 1, 2),
         {{"a", 1, 0, o::taken, 0},
          {"b", 1, 0, o::taken, 0},
          {"c", 1, 0, o::clients_full, 3600},
          {"c", 1, 3600, o::taken, 0}}},
        {"no_quota", attester{}, {{"", 1000000, 0, o::taken, 0}, {"", 1000000, 0, o::taken, 0}}},
    };
    for (const quota_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since nearly all of them use the name login and the same first
        // window.
        memory_quota book;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const take_step &s = c.steps[i];
            const quota_decision d = book.take(c.who, s.client, s.tokens, window_start + s.at);
            EXPECT_EQ(d.outcome, s.outcome);
            EXPECT_EQ(d.retry_after, s.retry_after);
        }
    }
}

// With one token per client, the third take can succeed only if the give-back really lowered
// alice's count.
TEST(MemoryQuota, GivesBackWhatWasNotIssued) {
    const attester who = with_quota(0, 1);
    memory_quota book;
    EXPECT_EQ(book.take(who, "alice", 1, window_start).outcome, quota_outcome::taken);
    EXPECT_EQ(book.take(who, "alice", 1, window_start).outcome, quota_outcome::over);
    book.give_back(who, "alice", 1, window_start);
    EXPECT_EQ(book.take(who, "alice", 1, window_start).outcome, quota_outcome::taken);
    // A give-back in a later window leaves it whole.
    book.give_back(who, "alice", 1, window_start + 3600);
    EXPECT_EQ(book.take(who, "alice", 1, window_start + 3600).outcome, quota_outcome::taken);
    // Still over after one take: the give-back into the untouched window earned no credit. A count
    // allowed to drop to -1 would have let this second take through.
    EXPECT_EQ(book.take(who, "alice", 1, window_start + 3600).outcome, quota_outcome::over);
}

TEST(MemoryQuota, KeepsNoClientKeysOfWindowsThatEnded) {
    // The bound of 10000 keys lies above the 5000 clients below, so none of them ends in
    // clients_full.
    attester busy = with_quota(0, 1, 10000);
    attester quiet = with_quota(0, 1, 10000);
    // Needs a name of its own, or its keys would be counted under login with those of the busy
    // attester.
    quiet.name = "quiet";
    memory_quota book;
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(book.take(quiet, "client-" + std::to_string(i), 1, window_start).outcome,
                  quota_outcome::taken);
    EXPECT_EQ(book.clients_held("quiet"), 5000u);
    // Another attester's request in the next window drops the quiet one's.
    EXPECT_EQ(book.take(busy, "alice", 1, window_start + 3600).outcome, quota_outcome::taken);
    EXPECT_EQ(book.clients_held("quiet"), 0u);
    EXPECT_EQ(book.clients_held("login"), 1u);
    // Refused by the attester's total, a take keeps no key.
    const attester full = with_quota(1, 1);
    // This attester is also called login, so alice's token from the take above already fills its
    // total of 1. Bob's own count is still 0, which leaves the total as the sole reason for the
    // refusal.
    EXPECT_EQ(book.take(full, "bob", 1, window_start + 3600).outcome, quota_outcome::over);
    EXPECT_EQ(book.clients_held("login"), 1u);
}

// The end is the first multiple strictly after the given time: 59 gives 60, but 60 already belongs
// to the next window and gives 120.
TEST(MemoryQuota, AlignsWindowsOnMultiplesOfTheirLength) {
    EXPECT_EQ(window_end(0, 60), 60);
    EXPECT_EQ(window_end(59, 60), 60);
    EXPECT_EQ(window_end(60, 60), 120);
    // Holds because window_start is a multiple of 86400 as well (20454 days); another start chosen
    // only for 3600 could break this line.
    EXPECT_EQ(window_end(window_start + 1, 86400), window_start + 86400);
}

} // namespace

} // namespace chaum_issuer

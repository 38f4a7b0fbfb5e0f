// SPDX-License-Identifier: Apache-2.0
// Group commit on every back end: each token's own verdict in a shared
// group (copies, tokens spent before, a retired key), many threads sending
// every token several times with each accepted once, a failed group that
// records nothing, callers whose deadline passes before their group, a
// store that comes into being after the committer, a halt, a close that
// answers everyone, the C++ forms and the arguments refused. What the store
// holds afterwards is read back and compared with every verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifdef CHAUM_TEST_POSTGRESQL
#include <libpq-fe.h>
#endif

#include <chaum/store.h>
#include <chaum/store.hpp>

#include "store_checks.hpp"
#include "store_places.hpp"
#include "write_lock.hpp"

namespace {

using namespace std::chrono_literals;
using store_test::bytes;
using store_test::open_store;
using store_test::store_ptr;
using clock_type = std::chrono::steady_clock;

constexpr int unanswered = 99;
constexpr std::size_t token_len = 32;
// Long enough that a group is taken only once it is full.
constexpr std::uint32_t patient_wait_us = CHAUM_STORE_COMMITTER_MAX_WAIT_US;

struct committer_closer {
    void operator()(chaum_store_committer *c) const {
        chaum_store_committer_close(c);
    }
};
using committer_ptr = std::unique_ptr<chaum_store_committer, committer_closer>;

std::string with_option(const std::string &location, const std::string &option) {
    return location + (location.find('?') == std::string::npos ? "?" : "&") + option;
}

std::vector<bytes> fresh_tokens(std::size_t n) {
    std::vector<bytes> tokens;
    for (std::size_t i = 0; i < n; i++)
        tokens.push_back(store_test::random_bytes(token_len));
    return tokens;
}

// The verdicts of tokens handed over without waiting, and when each came.
class verdicts {
  public:
    explicit verdicts(std::size_t n) : slots_(n) {
        for (std::size_t i = 0; i < n; i++)
            slots_[i] = {this, i};
        codes_.assign(n, unanswered);
        times_.resize(n);
        calls_.assign(n, 0);
    }

    // Submits |token| as number |i|; the submission's own result.
    int submit(chaum_store_committer *c, const bytes &key, const bytes &token, std::size_t i,
               std::uint32_t timeout_ms = 0) {
        return chaum_store_committer_submit(c, key.data(), key.size(), token.data(), token.size(),
                                            timeout_ms, &verdicts::deliver, &slots_[i]);
    }

    // Waits until |n| verdicts have come, at most |limit|.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answered_ >= n; });
    }

    int code(std::size_t i) {
        const std::lock_guard lock(mutex_);
        return codes_[i];
    }
    clock_type::time_point time(std::size_t i) {
        const std::lock_guard lock(mutex_);
        return times_[i];
    }
    // Every token answered at most once.
    bool each_once() {
        const std::lock_guard lock(mutex_);
        for (int calls : calls_)
            if (calls > 1)
                return false;
        return true;
    }

  private:
    struct slot {
        verdicts *owner;
        std::size_t index;
    };

    static void deliver(void *arg, int verdict) {
        const slot *s = static_cast<slot *>(arg);
        verdicts &v = *s->owner;
        const std::lock_guard lock(v.mutex_);
        v.codes_[s->index] = verdict;
        v.times_[s->index] = clock_type::now();
        v.calls_[s->index]++;
        v.answered_++;
        v.changed_.notify_all();
    }

    std::vector<slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> codes_;
    std::vector<clock_type::time_point> times_;
    std::vector<int> calls_;
    std::size_t answered_ = 0;
};

// The sizes of the groups a committer reported.
struct group_sizes {
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    static void record(void *arg, const chaum_store_group_report *group) {
        auto *self = static_cast<group_sizes *>(arg);
        const std::lock_guard lock(self->mutex);
        self->sizes.push_back(group->tokens);
    }
    std::vector<std::size_t> seen() {
        const std::lock_guard lock(mutex);
        return sizes;
    }
};

chaum_store_committer_options options_of(std::size_t max_group, std::uint32_t max_wait_us,
                                         group_sizes *sizes = nullptr, int flags = 0) {
    chaum_store_committer_options o;
    chaum_store_committer_options_init(&o);
    o.max_group = max_group;
    o.max_wait_us = max_wait_us;
    o.flags = flags;
    if (sizes != nullptr) {
        o.on_group = &group_sizes::record;
        o.on_group_arg = sizes;
    }
    return o;
}

// Waits until a connection of |committer| is up, at most |limit|: 1, or
// the latest failure.
int wait_up(chaum_store_committer *committer, std::chrono::seconds limit = 30s) {
    const clock_type::time_point end = clock_type::now() + limit;
    int rc = 0;
    do
        rc = chaum_store_committer_wait_ready(committer, 1000);
    while (rc != 1 && clock_type::now() < end);
    return rc;
}

class GroupCommit : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        location_ = store_test::fresh_location(GetParam(), "group");
        reader_ = open_store(location_, CHAUM_STORE_OPEN_CREATE);
        ASSERT_TRUE(reader_);
    }

    // A committer of |connections| on the test's store, up before it is
    // used.
    committer_ptr open(const chaum_store_committer_options &options, unsigned connections = 2,
                       const std::string &location = "") {
        chaum_store_committer *c = nullptr;
        const std::string where = location.empty() ? location_ : location;
        EXPECT_EQ(chaum_store_committer_open(&c, where.c_str(), 0, connections, &options), 1)
            << chaum_store_detail();
        committer_ptr owned(c);
        if (owned) {
            EXPECT_EQ(wait_up(c), 1) << chaum_store_detail();
        }
        return owned;
    }

    int is_spent(const bytes &key, const bytes &token) {
        return chaum_store_is_spent(reader_.get(), key.data(), key.size(), token.data(),
                                    token.size());
    }
    int redeem(const bytes &key, const bytes &token) {
        return chaum_store_redeem(reader_.get(), key.data(), key.size(), token.data(),
                                  token.size());
    }
    // The key's table, made by a first redemption, so that a lock can be
    // taken on it.
    void make_table(const bytes &key) {
        ASSERT_EQ(redeem(key, store_test::random_bytes(token_len)), 1);
    }

    std::string location_;
    store_ptr reader_;
    const bytes key_ = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
};

// One group of a few tokens: which are copies of which (by number), which
// were spent before, whether the key is retired, and each one's verdict.
struct group_case {
    const char *name;
    std::vector<int> tokens;
    std::vector<int> spent_before;
    bool retired;
    std::vector<int> expected;
};

const group_case group_cases[] = {
    {"fresh_tokens", {0, 1, 2, 3}, {}, false, {1, 1, 1, 1}},
    {"a_token_twice_in_one_group", {0, 1, 0, 2}, {}, false, {1, 1, 0, 1}},
    {"a_token_three_times", {0, 0, 0}, {}, false, {1, 0, 0}},
    {"spent_before", {0, 1, 2}, {1}, false, {1, 0, 1}},
    {"spent_before_and_twice_in_the_group", {1, 0, 1}, {1}, false, {0, 1, 0}},
    {"retired_key",
     {0, 1, 0},
     {},
     true,
     {CHAUM_STORE_ERR_KEY_RETIRED, CHAUM_STORE_ERR_KEY_RETIRED, CHAUM_STORE_ERR_KEY_RETIRED}},
};

// Its name, for the test's name.
void PrintTo(const group_case &c, std::ostream *out) {
    *out << c.name;
}

class GroupVerdicts : public ::testing::TestWithParam<std::tuple<std::string, group_case>> {};

// Each case is exactly one group: it is taken once it is full. The store
// afterwards holds exactly the tokens accepted and those spent before.
TEST_P(GroupVerdicts, EachCallerGetsItsOwnVerdict) {
    const auto &[backend, c] = GetParam();
    const std::string location = store_test::fresh_location(backend, c.name);
    store_ptr reader = open_store(location, CHAUM_STORE_OPEN_CREATE);
    ASSERT_TRUE(reader);
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const std::vector<bytes> tokens = fresh_tokens(c.tokens.size());
    for (int n : c.spent_before)
        ASSERT_EQ(chaum_store_redeem(reader.get(), key.data(), key.size(), tokens[n].data(),
                                     tokens[n].size()),
                  1);
    if (c.retired) {
        ASSERT_EQ(chaum_store_retire_key(reader.get(), key.data(), key.size(), nullptr), 1);
    }
    group_sizes sizes;
    const chaum_store_committer_options options =
        options_of(c.tokens.size(), patient_wait_us, &sizes);
    chaum_store_committer *opened = nullptr;
    ASSERT_EQ(chaum_store_committer_open(&opened, location.c_str(), 0, 3, &options), 1);
    committer_ptr committer(opened);
    ASSERT_EQ(wait_up(committer.get()), 1);
    verdicts answers(c.tokens.size());
    for (std::size_t i = 0; i < c.tokens.size(); i++)
        ASSERT_EQ(answers.submit(committer.get(), key, tokens[c.tokens[i]], i), 1);
    ASSERT_TRUE(answers.wait_for(c.tokens.size()));
    for (std::size_t i = 0; i < c.tokens.size(); i++)
        EXPECT_EQ(answers.code(i), c.expected[i]) << "token " << i;
    EXPECT_TRUE(answers.each_once());
    // The hook has run before the verdicts came.
    EXPECT_EQ(sizes.seen(), std::vector<std::size_t>{c.tokens.size()});
    committer.reset();
    // The store holds each token once: those spent before and those
    // accepted now, nothing else.
    std::uint64_t held = 0;
    const int counted = chaum_store_count_spent(reader.get(), key.data(), key.size(), &held);
    if (c.retired) {
        EXPECT_EQ(counted, CHAUM_STORE_ERR_KEY_RETIRED);
        return;
    }
    ASSERT_EQ(counted, 1);
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < c.tokens.size(); i++)
        accepted += answers.code(i) == 1 ? 1 : 0;
    EXPECT_EQ(held, c.spent_before.size() + accepted);
    for (int n : c.tokens)
        EXPECT_EQ(chaum_store_is_spent(reader.get(), key.data(), key.size(), tokens[n].data(),
                                       tokens[n].size()),
                  1);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupVerdicts,
                         ::testing::Combine(::testing::ValuesIn(store_test::backends()),
                                            ::testing::ValuesIn(group_cases)),
                         [](const auto &info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// Many threads send every token several times, each through a connection
// of its choosing: every token is accepted exactly once, the others are
// told it was spent, the groups hold many tokens, and the store holds them
// all.
TEST_P(GroupCommit, ManyThreadsSendingEachTokenFourTimesGetItAcceptedOnce) {
    constexpr std::size_t threads = 16, per_thread = 40, copies = 4;
    const std::vector<bytes> tokens = fresh_tokens(threads * per_thread / copies);
    group_sizes sizes;
    committer_ptr committer = open(options_of(64, 2000, &sizes), 4);
    ASSERT_TRUE(committer);
    std::vector<std::atomic<int>> accepted(tokens.size()), spent(tokens.size());
    std::atomic<int> other{0};
    std::vector<std::thread> senders;
    for (std::size_t t = 0; t < threads; t++)
        senders.emplace_back([&, t] {
            for (std::size_t k = 0; k < per_thread; k++) {
                const std::size_t n = (t * per_thread + k * 7) % tokens.size();
                const int rc =
                    chaum_store_committer_redeem(committer.get(), key_.data(), key_.size(),
                                                 tokens[n].data(), tokens[n].size(), 0);
                (rc == 1 ? accepted[n] : rc == 0 ? spent[n] : other)++;
            }
        });
    for (std::thread &t : senders)
        t.join();
    EXPECT_EQ(other.load(), 0);
    for (std::size_t n = 0; n < tokens.size(); n++) {
        EXPECT_EQ(accepted[n].load(), 1) << "token " << n;
        EXPECT_EQ(accepted[n].load() + spent[n].load(), static_cast<int>(copies)) << "token " << n;
        EXPECT_EQ(is_spent(key_, tokens[n]), 1);
    }
    chaum_store_committer_stats stats{};
    ASSERT_EQ(chaum_store_committer_get_stats(committer.get(), &stats), 1);
    EXPECT_EQ(stats.accepted, tokens.size());
    EXPECT_EQ(stats.already_spent, threads * per_thread - tokens.size());
    EXPECT_EQ(stats.waiting, 0U);
    committer.reset();
    const std::vector<std::size_t> seen = sizes.seen();
    std::size_t in_groups = 0;
    for (std::size_t s : seen)
        in_groups += s;
    EXPECT_EQ(in_groups, threads * per_thread);
    EXPECT_LT(seen.size(), threads * per_thread / 2) << "the tokens were hardly grouped";
    EXPECT_EQ(stats.groups, seen.size());
}

// A group that fails (a lock held past the store's timeout) answers every
// caller "unavailable" and records none of its tokens; sent again, they are
// accepted.
TEST_P(GroupCommit, AFailedGroupRecordsNothingAndAnswersEveryoneUnavailable) {
    make_table(key_);
    constexpr std::size_t n = 6;
    const std::vector<bytes> tokens = fresh_tokens(n);
    committer_ptr committer =
        open(options_of(n, patient_wait_us), 1, with_option(location_, "timeout=1"));
    ASSERT_TRUE(committer);
    verdicts answers(n);
    {
        store_test::write_lock lock(location_, key_);
        ASSERT_TRUE(lock.held());
        for (std::size_t i = 0; i < n; i++)
            ASSERT_EQ(answers.submit(committer.get(), key_, tokens[i], i), 1);
        ASSERT_TRUE(answers.wait_for(n));
    }
    for (std::size_t i = 0; i < n; i++) {
        EXPECT_EQ(answers.code(i), CHAUM_STORE_ERR_BUSY) << "token " << i;
        EXPECT_EQ(is_spent(key_, tokens[i]), 0) << "token " << i;
    }
    char detail[256];
    EXPECT_EQ(chaum_store_committer_last_failure(committer.get(), detail, sizeof detail),
              CHAUM_STORE_ERR_BUSY);
    EXPECT_NE(std::string(detail).find("waited"), std::string::npos) << detail;
    verdicts again(n);
    for (std::size_t i = 0; i < n; i++)
        ASSERT_EQ(again.submit(committer.get(), key_, tokens[i], i), 1);
    ASSERT_TRUE(again.wait_for(n));
    for (std::size_t i = 0; i < n; i++)
        EXPECT_EQ(again.code(i), 1) << "token " << i;
}

// Callers whose deadline passes are answered at their deadline, while their
// group still waits for a lock: those whose group was being recorded are in
// the store once it commits, those still waiting for a group never are.
TEST_P(GroupCommit, ACallerWhoseDeadlinePassesIsInTheCommittedGroupOrInNone) {
    make_table(key_);
    constexpr std::size_t n = 4;
    constexpr std::uint32_t deadline_ms = 200;
    const std::vector<bytes> in_flight = fresh_tokens(n), queued = fresh_tokens(n);
    committer_ptr committer = open(options_of(n, patient_wait_us), 1);
    ASSERT_TRUE(committer);
    verdicts first(n), second(n);
    store_test::write_lock lock(location_, key_);
    ASSERT_TRUE(lock.held());
    const clock_type::time_point start = clock_type::now();
    for (std::size_t i = 0; i < n; i++)
        ASSERT_EQ(first.submit(committer.get(), key_, in_flight[i], i, deadline_ms), 1);
    ASSERT_TRUE(first.wait_for(n));
    // The first group took exactly its n tokens and waits for the lock: the
    // next ones wait for a group of their own, and expire there.
    for (std::size_t i = 0; i < n; i++)
        ASSERT_EQ(second.submit(committer.get(), key_, queued[i], i, deadline_ms / 2), 1);
    ASSERT_TRUE(second.wait_for(n));
    for (std::size_t i = 0; i < n; i++) {
        EXPECT_EQ(first.code(i), CHAUM_STORE_ERR_DEADLINE);
        EXPECT_EQ(second.code(i), CHAUM_STORE_ERR_DEADLINE);
        EXPECT_GE(first.time(i) - start, std::chrono::milliseconds(deadline_ms));
    }
    lock.release();
    // Once the lock is gone the first group commits; the second is gone.
    chaum_store_committer_stats stats{};
    for (int i = 0; i < 3000 && stats.groups == 0; i++) {
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(chaum_store_committer_get_stats(committer.get(), &stats), 1);
    }
    EXPECT_EQ(stats.groups, 1U);
    EXPECT_EQ(stats.failed_groups, 0U);
    EXPECT_EQ(stats.expired, 2 * n);
    for (std::size_t i = 0; i < n; i++) {
        EXPECT_EQ(is_spent(key_, in_flight[i]), 1) << "in flight " << i;
        EXPECT_EQ(is_spent(key_, queued[i]), 0) << "queued " << i;
    }
    EXPECT_TRUE(first.each_once() && second.each_once());
}

// A committer on a location without a store yet keeps trying: it answers
// at once with why it cannot serve, then serves once the store is made.
TEST_P(GroupCommit, ServesAStoreMadeAfterIt) {
    std::unique_ptr<store_test::scratch_database> database;
    std::string location = store_test::fresh_location("sqlite", "later");
    if (GetParam() == "postgresql") {
        database = std::make_unique<store_test::scratch_database>();
        location = database->url();
    }
    chaum_store_committer *opened = nullptr;
    ASSERT_EQ(chaum_store_committer_open(&opened, location.c_str(), 0, 2, nullptr), 1);
    committer_ptr committer(opened);
    EXPECT_EQ(chaum_store_committer_wait_ready(committer.get(), 30000), CHAUM_STORE_ERR_NO_STORE);
    const bytes token = store_test::random_bytes(token_len);
    const clock_type::time_point start = clock_type::now();
    EXPECT_EQ(chaum_store_committer_redeem(committer.get(), key_.data(), key_.size(), token.data(),
                                           token.size(), 0),
              CHAUM_STORE_ERR_NO_STORE);
    EXPECT_LT(clock_type::now() - start, 1s) << "a refusal must not wait";
    ASSERT_TRUE(open_store(location, CHAUM_STORE_OPEN_CREATE));
    EXPECT_EQ(wait_up(committer.get()), 1) << chaum_store_detail();
    EXPECT_EQ(chaum_store_committer_redeem(committer.get(), key_.data(), key_.size(), token.data(),
                                           token.size(), 0),
              1);
    committer.reset();
    if (database)
        database->drop();
}

// With HALT_ON_FAILURE the first failed group stops everything after it:
// the tokens waiting and every later one get its code, and nothing more is
// recorded.
TEST_P(GroupCommit, HaltsAfterTheFirstFailedGroup) {
    const bytes retired = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    ASSERT_EQ(chaum_store_retire_key(reader_.get(), retired.data(), retired.size(), nullptr), 1);
    constexpr std::size_t n = 3;
    const std::vector<bytes> tokens = fresh_tokens(2 * n);
    committer_ptr committer =
        open(options_of(n, patient_wait_us, nullptr, CHAUM_STORE_COMMITTER_HALT_ON_FAILURE), 1);
    ASSERT_TRUE(committer);
    verdicts answers(2 * n);
    for (std::size_t i = 0; i < n; i++)
        ASSERT_EQ(answers.submit(committer.get(), retired, tokens[i], i), 1);
    ASSERT_TRUE(answers.wait_for(n));
    for (std::size_t i = n; i < 2 * n; i++)
        EXPECT_EQ(answers.submit(committer.get(), key_, tokens[i], i), CHAUM_STORE_ERR_KEY_RETIRED);
    for (std::size_t i = 0; i < n; i++)
        EXPECT_EQ(answers.code(i), CHAUM_STORE_ERR_KEY_RETIRED);
    for (std::size_t i = n; i < 2 * n; i++)
        EXPECT_EQ(is_spent(key_, tokens[i]), 0);
}

// Closing answers every token handed over: those recorded are in the
// store, and nobody is left waiting.
TEST_P(GroupCommit, CloseAnswersEveryoneItTook) {
    constexpr std::size_t n = 300;
    const std::vector<bytes> tokens = fresh_tokens(n);
    committer_ptr committer = open(options_of(32, 500), 2);
    ASSERT_TRUE(committer);
    verdicts answers(n);
    for (std::size_t i = 0; i < n; i++)
        ASSERT_EQ(answers.submit(committer.get(), key_, tokens[i], i), 1);
    committer.reset();
    ASSERT_TRUE(answers.wait_for(n, 0ms));
    EXPECT_TRUE(answers.each_once());
    for (std::size_t i = 0; i < n; i++) {
        EXPECT_EQ(answers.code(i), 1) << "token " << i;
        EXPECT_EQ(is_spent(key_, tokens[i]), 1) << "token " << i;
    }
}

// The C++ forms: a blocking redeem, a callback, a future, the group hook,
// and a committer on stores opened before, which it owns.
TEST_P(GroupCommit, CppFormsCarryTheSameVerdicts) {
    using committer_type = chaum::store::group_committer;
    using outcome = committer_type::outcome;
    std::atomic<std::size_t> grouped{0};
    committer_type::options how;
    how.max_wait = 1ms;
    how.on_group = [&](const chaum_store_group_report &g) { grouped += g.tokens; };
    std::vector<chaum::store> stores;
    for (int i = 0; i < 2; i++)
        stores.push_back(chaum::store::open(location_).value());
    chaum::result<committer_type> made = committer_type::adopt(std::move(stores), how);
    ASSERT_TRUE(made) << made.error().message;
    committer_type committer = std::move(made).value();
    const std::vector<bytes> tokens = fresh_tokens(3);
    EXPECT_EQ(committer.redeem(key_, tokens[0]).what, outcome::accepted);
    EXPECT_EQ(grouped.load(), 1U);
    EXPECT_EQ(committer.redeem(key_, tokens[0], 5s).what, outcome::already_spent);
    std::future<committer_type::verdict> later = committer.submit(key_, tokens[1], 5s);
    std::promise<committer_type::verdict> called;
    ASSERT_TRUE(
        committer.submit(key_, tokens[2], 5s,
                         [&called](committer_type::verdict v) noexcept { called.set_value(v); }));
    EXPECT_EQ(later.get().what, outcome::accepted);
    EXPECT_EQ(called.get_future().get().what, outcome::accepted);
    const committer_type::verdict refused = committer.redeem(key_, bytes());
    EXPECT_EQ(refused.what, outcome::unavailable);
    EXPECT_EQ(refused.code, TESSERA_ERR_TOO_SMALL);
    const chaum::result<void> not_taken = committer.submit(key_, bytes(), 1s, [](auto) noexcept {});
    ASSERT_FALSE(not_taken);
    EXPECT_EQ(not_taken.error().code, TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(committer.stats().accepted, 3U);
    EXPECT_EQ(committer.stats().connections_up, 2U);
    committer = committer_type::open(location_, 1).value();
    ASSERT_EQ(wait_up(committer.native_handle()), 1);
    EXPECT_EQ(committer.redeem(key_, tokens[1]).what, outcome::already_spent);
    EXPECT_EQ(grouped.load(), 4U);
}

INSTANTIATE_TEST_SUITE_P(Backends, GroupCommit, ::testing::ValuesIn(store_test::backends()),
                         [](const auto &info) { return info.param; });

#ifdef CHAUM_TEST_POSTGRESQL

// The first value that |sql| gives on the test server, or "".
std::string server_value(const std::string &sql) {
    PGconn *conn = PQconnectdb(store_test::server_url_for("postgres").c_str());
    PGresult *res = PQexec(conn, sql.c_str());
    std::string value =
        PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
    PQclear(res);
    PQfinish(conn);
    return value;
}

// A connection that breaks under its group answers the group "unavailable"
// with nothing recorded, and is down: while it cannot be opened again,
// tokens are refused at once; once the server takes connections again it
// comes back by itself.
TEST(GroupCommitPostgresql, ABrokenConnectionComesBackInTheBackground) {
    const store_test::scratch_database database;
    const std::string name = "chaum_committer_" + database.name();
    const std::string location = database.url() + "&application_name=" + name;
    store_ptr reader = open_store(database.url(), CHAUM_STORE_OPEN_CREATE);
    ASSERT_TRUE(reader);
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const std::vector<bytes> tokens = fresh_tokens(3);
    ASSERT_EQ(chaum_store_redeem(reader.get(), key.data(), key.size(), tokens[0].data(),
                                 tokens[0].size()),
              1);
    chaum_store_committer *opened = nullptr;
    const chaum_store_committer_options options = options_of(1, 0);
    ASSERT_EQ(chaum_store_committer_open(&opened, location.c_str(), 0, 1, &options), 1);
    committer_ptr committer(opened);
    ASSERT_EQ(wait_up(opened), 1);
    verdicts answers(1);
    {
        const store_test::write_lock lock(database.url(), key);
        ASSERT_TRUE(lock.held());
        ASSERT_EQ(answers.submit(opened, key, tokens[1], 0), 1);
        const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE "
                                    "application_name = '" +
                                    name + "' AND wait_event_type = 'Lock'";
        for (int i = 0; i < 3000 && server_value(waiting) != "1"; i++)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(server_value(waiting), "1") << "the group never waited for the lock";
        store_test::server_exec("ALTER DATABASE " + database.name() +
                                " WITH ALLOW_CONNECTIONS false");
        store_test::server_exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                "application_name = '" +
                                name + "'");
        ASSERT_TRUE(answers.wait_for(1));
    }
    EXPECT_EQ(answers.code(0), CHAUM_STORE_ERR_UNREACHABLE);
    chaum_store_committer_stats stats{};
    ASSERT_EQ(chaum_store_committer_get_stats(opened, &stats), 1);
    EXPECT_EQ(stats.connections_up, 0U);
    const clock_type::time_point start = clock_type::now();
    EXPECT_EQ(chaum_store_committer_redeem(opened, key.data(), key.size(), tokens[2].data(),
                                           tokens[2].size(), 0),
              CHAUM_STORE_ERR_UNREACHABLE);
    EXPECT_LT(clock_type::now() - start, 1s) << "a refusal must not wait";
    store_test::server_exec("ALTER DATABASE " + database.name() + " WITH ALLOW_CONNECTIONS true");
    ASSERT_EQ(wait_up(opened), 1) << chaum_store_detail();
    EXPECT_EQ(chaum_store_is_spent(reader.get(), key.data(), key.size(), tokens[1].data(),
                                   tokens[1].size()),
              0);
    for (std::size_t i = 1; i < tokens.size(); i++)
        EXPECT_EQ(chaum_store_committer_redeem(opened, key.data(), key.size(), tokens[i].data(),
                                               tokens[i].size(), 0),
                  1);
}

#endif

// What the committer refuses before it starts, and tokens it refuses.
TEST(GroupCommitArguments, AreRefusedWithTheirCodes) {
    const std::string location = store_test::fresh_location("sqlite", "arguments");
    ASSERT_TRUE(open_store(location, CHAUM_STORE_OPEN_CREATE));
    struct bad_options {
        const char *name;
        std::size_t max_group;
        std::uint32_t max_wait_us;
        std::size_t max_queue;
        int flags;
        unsigned connections;
        int open_flags;
        int code;
    };
    const bad_options cases[] = {
        {"empty_groups", 0, 1000, 10, 0, 1, 0, TESSERA_ERR_TOO_SMALL},
        {"groups_above_a_batch", CHAUM_STORE_MAX_BATCH + 1, 1000, 10, 0, 1, 0,
         TESSERA_ERR_TOO_LARGE},
        {"a_wait_above_its_limit", 8, CHAUM_STORE_COMMITTER_MAX_WAIT_US + 1, 10, 0, 1, 0,
         TESSERA_ERR_TOO_LARGE},
        {"an_empty_queue", 8, 1000, 0, 0, 1, 0, TESSERA_ERR_TOO_SMALL},
        {"unknown_flags", 8, 1000, 10, 8, 1, 0, TESSERA_ERR_UNIMPLEMENTED},
        {"no_connections", 8, 1000, 10, 0, 0, 0, TESSERA_ERR_TOO_SMALL},
        {"too_many_connections", 8, 1000, 10, 0, CHAUM_STORE_COMMITTER_MAX_CONNECTIONS + 1, 0,
         TESSERA_ERR_TOO_LARGE},
        {"a_store_that_must_be_new", 8, 1000, 10, 0, 1,
         CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE, TESSERA_ERR_UNIMPLEMENTED},
    };
    for (const bad_options &c : cases) {
        SCOPED_TRACE(c.name);
        chaum_store_committer_options o = options_of(c.max_group, c.max_wait_us);
        o.max_queue = c.max_queue;
        o.flags = c.flags;
        chaum_store_committer *made = reinterpret_cast<chaum_store_committer *>(&o);
        EXPECT_EQ(
            chaum_store_committer_open(&made, location.c_str(), c.open_flags, c.connections, &o),
            c.code);
        EXPECT_EQ(made, nullptr);
    }
    chaum_store_committer *made = nullptr;
    EXPECT_EQ(chaum_store_committer_open(&made, (location + "?cache=big").c_str(), 0, 1, nullptr),
              CHAUM_STORE_ERR_LOCATION);
    EXPECT_EQ(chaum_store_committer_open(nullptr, location.c_str(), 0, 1, nullptr),
              TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_store_committer_use(&made, nullptr, 1, nullptr), TESSERA_ERR_NULL);

    chaum_store_committer_options small = options_of(4, patient_wait_us);
    small.max_queue = 2;
    ASSERT_EQ(chaum_store_committer_open(&made, location.c_str(), 0, 1, &small), 1);
    committer_ptr committer(made);
    ASSERT_EQ(wait_up(made), 1);
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes long_key(CHAUM_STORE_MAX_KEY_ID_LEN + 1, 1);
    const std::vector<bytes> tokens = fresh_tokens(3);
    verdicts answers(3);
    EXPECT_EQ(answers.submit(made, long_key, tokens[0], 0), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(
        chaum_store_committer_submit(
            made, key.data(), key.size(), tokens[0].data(), 0, 0, [](void *, int) {}, nullptr),
        TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(chaum_store_committer_submit(made, key.data(), key.size(), tokens[0].data(),
                                           tokens[0].size(), 0, nullptr, nullptr),
              TESSERA_ERR_NULL);
    // Two wait for a group of four: a third finds the queue full.
    EXPECT_EQ(answers.submit(made, key, tokens[0], 0), 1);
    EXPECT_EQ(answers.submit(made, key, tokens[1], 1), 1);
    EXPECT_EQ(answers.submit(made, key, tokens[2], 2), CHAUM_STORE_ERR_BUSY);
    chaum_store_committer_stats stats{};
    ASSERT_EQ(chaum_store_committer_get_stats(made, &stats), 1);
    EXPECT_EQ(stats.waiting, 2U);
    EXPECT_EQ(stats.refused, 1U);
    committer.reset();
    ASSERT_TRUE(answers.wait_for(2, 0ms));
    EXPECT_EQ(answers.code(0), 1);
    EXPECT_EQ(answers.code(2), unanswered);
}

} // namespace

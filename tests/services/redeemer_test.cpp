// SPDX-License-Identifier: Apache-2.0
// The origin's redeemer in the test's own process, on an SQLite store whose
// write lock the test holds: tokens that wait past their deadline are
// answered unavailable, the one in the blocked group recorded once it
// commits and the one still waiting for a group never; the groups'
// histograms count every token once, in fewer groups than tokens.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "daemon_process.hpp"
#include "exposition.hpp"
#include "redeemer.hpp"
#include "service_fixture.hpp"
#include "store_lock.hpp"

namespace chaum_test {

namespace {

using namespace std::chrono_literals;
using chaum_origin::redeemed;
using clock_type = std::chrono::steady_clock;

const chaum::bytes key_id(32, 0x4b);

chaum::bytes token_id(unsigned char n) {
    return chaum::bytes(32, n);
}

using answer_promise = std::promise<std::pair<redeemed, clock_type::time_point>>;

// Keeps a token's outcome, and when it came, in a promise.
struct promised final : chaum_origin::verdict_handler {
    explicit promised(std::shared_ptr<answer_promise> p) : promise(std::move(p)) {}
    void answered(redeemed what) noexcept override {
        promise->set_value({what, clock_type::now()});
    }
    std::shared_ptr<answer_promise> promise;
};

class RedeemerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = folder_.path() + "/spent.db";
        create_store(path_);
    }
    // A redeemer with |deadline|, its store's locks waited for up to 10 s.
    std::unique_ptr<chaum_origin::redeemer> open(std::chrono::milliseconds deadline) {
        return chaum_origin::redeemer::open({{path_ + "?timeout=10"}, 1, deadline}, registry_);
    }
    // Hands |id| over; the future gives its outcome and when it came.
    std::future<std::pair<redeemed, clock_type::time_point>> submit(chaum_origin::redeemer &r,
                                                                    const chaum::bytes &id) {
        auto promise = std::make_shared<answer_promise>();
        auto answer = promise->get_future();
        if (!r.submit(key_id, id, std::make_unique<promised>(promise)))
            promise->set_value({redeemed::unavailable, clock_type::time_point{}});
        return answer;
    }
    redeemed redeem_now(chaum_origin::redeemer &r, const chaum::bytes &id) {
        return submit(r, id).get().first;
    }

    temp_folder folder_;
    std::string path_;
    chaum_service::metrics::registry registry_;
};

TEST_F(RedeemerTest, AnswersUnavailableAtTheDeadlineAndRecordsOnlyWhatItsGroupCommitted) {
    constexpr auto deadline = 200ms;
    constexpr auto margin = 1500ms;
    const auto r = open(deadline);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(redeem_now(*r, token_id(0)), redeemed::accepted);
    write_lock lock(path_);
    ASSERT_TRUE(lock.ok());
    // The first waits in a group blocked on the lock; the second, handed
    // over once that group has started, waits for a group of its own.
    const auto start = clock_type::now();
    auto in_group = submit(*r, token_id(1));
    std::this_thread::sleep_for(50ms);
    auto waiting = submit(*r, token_id(2));
    for (auto *f : {&in_group, &waiting}) {
        const auto [what, when] = f->get();
        EXPECT_EQ(what, redeemed::unavailable);
        EXPECT_GE(when - start, deadline);
        EXPECT_LT(when - start, deadline + margin);
    }
    lock.release();
    struct after_case {
        const char *name;
        unsigned char token;
        redeemed then;
    };
    const after_case cases[] = {
        {"the token of the group that committed after its deadline", 1, redeemed::already_spent},
        {"the token whose deadline passed before any group took it", 2, redeemed::accepted},
    };
    for (const after_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The blocked group commits once the lock is gone.
        redeemed now = redeem_now(*r, token_id(c.token));
        for (int attempt = 0; attempt < 100 && now == redeemed::unavailable; ++attempt) {
            std::this_thread::sleep_for(20ms);
            now = redeem_now(*r, token_id(c.token));
        }
        EXPECT_EQ(now, c.then);
    }
}

TEST_F(RedeemerTest, CountsEachTokenOnceInGroupsOfWhatWaitedTogether) {
    constexpr int tokens = 10;
    const auto r = open(10s);
    ASSERT_NE(r, nullptr);
    std::vector<std::future<std::pair<redeemed, clock_type::time_point>>> answers;
    {
        write_lock lock(path_);
        ASSERT_TRUE(lock.ok());
        for (int i = 0; i < tokens; ++i)
            answers.push_back(submit(*r, token_id(static_cast<unsigned char>(10 + i))));
        std::this_thread::sleep_for(100ms);
    }
    for (auto &a : answers)
        EXPECT_EQ(a.get().first, redeemed::accepted);
    const auto samples = parse_exposition(registry_.render());
    EXPECT_EQ(sample(samples, "chaum_origin_store_group_tokens_sum"), tokens);
    // The first group took what had come when it started; every later
    // token waited behind it, and went in the second.
    const double groups = sample(samples, "chaum_origin_store_group_tokens_count");
    EXPECT_GE(groups, 1);
    EXPECT_LE(groups, 2);
    EXPECT_EQ(sample(samples, "chaum_origin_store_commit_seconds_count"), groups);
    EXPECT_EQ(sample(samples, "chaum_origin_store_group_wait_seconds_count"), groups);
    EXPECT_EQ(sample(samples, R"(chaum_origin_store_group_tokens_bucket{le="+Inf"})"), groups);
    EXPECT_EQ(sample(samples, "chaum_origin_store_tokens_waiting"), 0);
    EXPECT_EQ(sample(samples, "chaum_origin_store_connections_up"), 1);
}

} // namespace

} // namespace chaum_test

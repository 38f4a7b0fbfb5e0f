// SPDX-License-Identifier: Apache-2.0
// The store's batch path with each of its allocations failing in turn, on
// every back end: the store's own (operator new) and SQLite's (its allocator,
// replaced before its first use). After every failed point the batch has
// recorded nothing, left no transaction open that would hold off another
// writer, and a redemption of the same tokens tells the truth; a batch that
// succeeded despite the failure recorded exactly what it answered. The same
// for group commit: tokens handed over one by one, then recorded in one
// group on the committer's thread, each caller's verdict the truth or
// "out of memory" with nothing of its group recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <chaum/store.h>

#include "failing_allocator.hpp"
#include "store_checks.hpp"
#include "store_places.hpp"
#include "support/sweep.hpp"

namespace {

using store_test::bytes;
using store_test::open_store;
using store_test::store_ptr;

constexpr std::size_t batch_size = 24;

std::string with_timeout(const std::string &location) {
    return location + (location.find('?') == std::string::npos ? "?" : "&") + "timeout=1";
}

class StoreSweep : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(store_test::sqlite_allocator_hooked());
        location_ = store_test::fresh_location(GetParam(), "sweep");
        store_ = open_store(location_, CHAUM_STORE_OPEN_CREATE);
        other_ = open_store(with_timeout(location_));
        ASSERT_TRUE(store_ && other_);
    }

    // Fresh tokens, the fourth twice: its first copy alone is accepted.
    static std::vector<bytes> fresh_tokens() {
        std::vector<bytes> tokens;
        for (std::size_t i = 0; i < batch_size; i++)
            tokens.push_back(store_test::random_bytes(20));
        tokens.push_back(tokens[3]);
        return tokens;
    }

    // One batch of fresh tokens with the |n|th allocation failing, then the
    // checks; |key| is fresh for every attempt when |new_key|.
    bool attempt(long n, bool new_key) {
        const bytes key =
            new_key ? store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN) : shared_key_;
        const std::vector<bytes> tokens = fresh_tokens();
        std::vector<chaum_store_id> ids;
        for (const bytes &t : tokens)
            ids.push_back({t.data(), t.size()});
        std::vector<unsigned char> accepted(ids.size(), 9);
        store_test::arm_allocation(n);
        const int rc = chaum_store_redeem_batch(store_.get(), key.data(), key.size(), ids.data(),
                                                ids.size(), accepted.data());
        const bool fired = store_test::disarm_allocation();
        const std::string detail = chaum_store_detail();
        EXPECT_TRUE(rc == static_cast<int>(batch_size) || rc == TESSERA_ERR_NOMEM)
            << "allocation " << n << ": " << rc << " " << detail;
        if (rc < 0) {
            for (unsigned char a : accepted)
                EXPECT_EQ(a, 0) << "allocation " << n;
        }
        check_truth(n, key, tokens, accepted);
        return fired;
    }

    // The same tokens handed to a committer on the store, each on its own,
    // with the |n|th allocation failing: in a submission (refused), or on
    // the committer's thread while it records their one group, which its
    // close takes at once.
    bool attempt_grouped(long n) {
        const std::vector<bytes> tokens = fresh_tokens();
        chaum_store_committer_options options;
        chaum_store_committer_options_init(&options);
        options.max_group = tokens.size();
        options.max_wait_us = CHAUM_STORE_COMMITTER_MAX_WAIT_US;
        chaum_store *lent = store_.get();
        chaum_store_committer *committer = nullptr;
        EXPECT_EQ(chaum_store_committer_use(&committer, &lent, 1, &options), 1);
        answers given(tokens.size());
        store_test::arm_allocation(n);
        for (std::size_t i = 0; i < tokens.size(); i++)
            given.submitted(i, chaum_store_committer_submit(committer, shared_key_.data(),
                                                            shared_key_.size(), tokens[i].data(),
                                                            tokens[i].size(), 0, &answers::deliver,
                                                            given.slot(i)));
        chaum_store_committer_close(committer);
        const bool fired = store_test::disarm_allocation();
        std::vector<unsigned char> accepted(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); i++) {
            const int v = given.verdict(i);
            EXPECT_TRUE(v == 1 || v == TESSERA_ERR_NOMEM || (i == batch_size && v == 0))
                << "allocation " << n << ", token " << i << ": " << v;
            accepted[i] = v == 1 ? 1 : 0;
        }
        check_truth(n, shared_key_, tokens, accepted);
        return fired;
    }

    // Another writer gets on at once (no transaction was left open), what
    // the store holds is what was answered, and the same tokens again get
    // the truth: accepted now where they were not then.
    void check_truth(long n, const bytes &key, const std::vector<bytes> &tokens,
                     const std::vector<unsigned char> &accepted) {
        const bytes probe = store_test::random_bytes(20);
        EXPECT_EQ(
            chaum_store_redeem(other_.get(), key.data(), key.size(), probe.data(), probe.size()), 1)
            << "allocation " << n << ": " << chaum_store_detail();
        std::vector<chaum_store_id> ids;
        for (const bytes &t : tokens)
            ids.push_back({t.data(), t.size()});
        std::vector<unsigned char> again(ids.size(), 9);
        const int second = chaum_store_redeem_batch(store_.get(), key.data(), key.size(),
                                                    ids.data(), ids.size(), again.data());
        int before = 0;
        for (unsigned char a : accepted)
            before += a;
        EXPECT_EQ(second, static_cast<int>(batch_size) - before)
            << "allocation " << n << ": " << chaum_store_detail();
        // Each token once in all; the copy of the fourth counts with it (a
        // committer that refused the first copy may accept the second).
        for (std::size_t i = 0; i < batch_size; i++) {
            const int copy = i == 3 ? accepted[batch_size] + again[batch_size] : 0;
            EXPECT_EQ(accepted[i] + again[i] + copy, 1) << "allocation " << n << ", token " << i;
        }
        EXPECT_EQ(again[batch_size], 0);
    }

    // The verdicts a committer gave, NOMEM for a submission it refused.
    class answers {
      public:
        explicit answers(std::size_t n) : verdicts_(n, 9), slots_(n) {
            for (std::size_t i = 0; i < n; i++)
                slots_[i] = {this, i};
        }
        void *slot(std::size_t i) {
            return &slots_[i];
        }
        void submitted(std::size_t i, int rc) {
            if (rc <= 0)
                verdicts_[i] = rc;
        }
        static void deliver(void *arg, int verdict) {
            const auto *s = static_cast<const slot_of *>(arg);
            const std::lock_guard lock(s->owner->mutex_);
            s->owner->verdicts_[s->index] = verdict;
        }
        int verdict(std::size_t i) {
            const std::lock_guard lock(mutex_);
            return verdicts_[i];
        }

      private:
        struct slot_of {
            answers *owner;
            std::size_t index;
        };
        std::mutex mutex_;
        std::vector<int> verdicts_;
        std::vector<slot_of> slots_;
    };

    std::string location_;
    store_ptr store_, other_;
    const bytes shared_key_ = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
};

TEST_P(StoreSweep, BatchOnANewKey) {
    long total = 0;
    EXPECT_GT(test_support::sweep_points([&](long n) { return attempt(n, true); }, &total), 0);
}

TEST_P(StoreSweep, BatchOnAKeyInUse) {
    const bytes first = store_test::random_bytes(20);
    ASSERT_EQ(chaum_store_redeem(store_.get(), shared_key_.data(), shared_key_.size(), first.data(),
                                 first.size()),
              1);
    long total = 0;
    EXPECT_GT(test_support::sweep_points([&](long n) { return attempt(n, false); }, &total), 0);
}

TEST_P(StoreSweep, GroupCommit) {
    const bytes first = store_test::random_bytes(20);
    ASSERT_EQ(chaum_store_redeem(store_.get(), shared_key_.data(), shared_key_.size(), first.data(),
                                 first.size()),
              1);
    long total = 0;
    EXPECT_GT(test_support::sweep_points([&](long n) { return attempt_grouped(n); }, &total), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreSweep, ::testing::ValuesIn(store_test::backends()),
                         [](const auto &info) { return info.param; });

} // namespace

// SPDX-License-Identifier: Apache-2.0
// The store's batch path with each of its allocations failing in turn, on
// every back end: the store's own (operator new) and SQLite's (its allocator,
// replaced before its first use). After every failed point the batch has
// recorded nothing, left no transaction open that would hold off another
// writer, and a redemption of the same tokens tells the truth; a batch that
// succeeded despite the failure recorded exactly what it answered.
#include <gtest/gtest.h>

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

    // One batch of fresh tokens with the |n|th allocation failing, then the
    // checks; |key| is fresh for every attempt when |new_key|.
    bool attempt(long n, bool new_key) {
        const bytes key =
            new_key ? store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN) : shared_key_;
        std::vector<bytes> tokens;
        std::vector<chaum_store_id> ids;
        for (std::size_t i = 0; i < batch_size; i++)
            tokens.push_back(store_test::random_bytes(20));
        tokens.push_back(tokens[3]); // a copy, whose first one alone is accepted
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
        // Another writer gets on at once: no transaction was left open.
        const bytes probe = store_test::random_bytes(20);
        EXPECT_EQ(
            chaum_store_redeem(other_.get(), key.data(), key.size(), probe.data(), probe.size()), 1)
            << "allocation " << n << ": " << chaum_store_detail();
        // What the store holds is what the batch answered, and the same
        // tokens again get the truth: accepted now where they were not then.
        std::vector<unsigned char> again(ids.size(), 9);
        const int second = chaum_store_redeem_batch(store_.get(), key.data(), key.size(),
                                                    ids.data(), ids.size(), again.data());
        EXPECT_EQ(second, rc < 0 ? static_cast<int>(batch_size) : 0)
            << "allocation " << n << ": " << chaum_store_detail();
        for (std::size_t i = 0; i < batch_size; i++)
            EXPECT_EQ(accepted[i] + again[i], 1) << "allocation " << n << ", token " << i;
        EXPECT_EQ(again[batch_size], 0);
        return fired;
    }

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

INSTANTIATE_TEST_SUITE_P(Backends, StoreSweep, ::testing::ValuesIn(store_test::backends()),
                         [](const auto &info) { return info.param; });

} // namespace

// The spent-token store, the same cases on every back end: one acceptance per
// token, batches, keys kept apart and retired, durability, stores opened
// again and opened by many at once, and the arguments it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <chaum/store.h>
#include <chaum/store.hpp>

#include "store_places.hpp"

namespace {

using store_test::bytes;

struct store_deleter {
    void operator()(chaum_store *s) const {
        chaum_store_close(s);
    }
};
using store_ptr = std::unique_ptr<chaum_store, store_deleter>;

class StoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        location_ = store_test::fresh_location(GetParam(), test_name());
        store_ = open(location_);
        ASSERT_TRUE(store_) << chaum_store_detail();
    }

    static std::string test_name() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        return name;
    }

    static store_ptr open(const std::string &location) {
        chaum_store *s = nullptr;
        if (chaum_store_open(&s, location.c_str()) != 1)
            return nullptr;
        return store_ptr(s);
    }

    int redeem(const bytes &token, const bytes &key) {
        return chaum_store_redeem(store_.get(), key.data(), key.size(), token.data(), token.size());
    }
    int redeem(const bytes &token) {
        return redeem(token, key_);
    }
    int is_spent(const bytes &token, const bytes &key) {
        return chaum_store_is_spent(store_.get(), key.data(), key.size(), token.data(),
                                    token.size());
    }

    std::string location_;
    store_ptr store_;
    const bytes key_ = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
};

TEST_P(StoreTest, AcceptsEachTokenOnceAndKeepsKeysApart) {
    const bytes token = store_test::random_bytes(20);
    const bytes other_key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    EXPECT_EQ(is_spent(token, key_), 0);
    EXPECT_EQ(redeem(token), 1);
    EXPECT_EQ(redeem(token), 0);
    EXPECT_EQ(is_spent(token, key_), 1);
    // The same token id under another key is another token.
    EXPECT_EQ(is_spent(token, other_key), 0);
    EXPECT_EQ(redeem(token, other_key), 1);
    EXPECT_EQ(redeem(token, other_key), 0);
    // Ids that differ in their last byte, or by a byte's length, are distinct.
    bytes longer = token;
    longer.push_back(0);
    bytes changed = token;
    changed.back() ^= 1;
    EXPECT_EQ(redeem(longer), 1);
    EXPECT_EQ(redeem(changed), 1);
    EXPECT_EQ(redeem(token), 0);
}

TEST_P(StoreTest, TakesIdsUpToTheirLimits) {
    const bytes short_key = {0x00};
    const bytes long_token = store_test::random_bytes(CHAUM_STORE_MAX_TOKEN_ID_LEN);
    const bytes short_token = {0x00};
    EXPECT_EQ(redeem(long_token, short_key), 1);
    EXPECT_EQ(redeem(long_token, short_key), 0);
    EXPECT_EQ(redeem(short_token, short_key), 1);
    EXPECT_EQ(redeem(short_token, key_), 1);
    EXPECT_EQ(chaum_store_retire_key(store_.get(), short_key.data(), short_key.size()), 1);
}

TEST_P(StoreTest, BatchDecidesEveryTokenOnceInOrder) {
    const bytes a = store_test::random_bytes(20), b = store_test::random_bytes(20),
                c = store_test::random_bytes(20);
    ASSERT_EQ(redeem(c), 1);
    // a twice: only its first copy is accepted; c was spent before.
    const chaum_store_id ids[] = {
        {a.data(), a.size()}, {b.data(), b.size()}, {a.data(), a.size()}, {c.data(), c.size()}};
    unsigned char accepted[4] = {9, 9, 9, 9};
    EXPECT_EQ(chaum_store_redeem_batch(store_.get(), key_.data(), key_.size(), ids, 4, accepted),
              2);
    EXPECT_EQ(std::vector<int>(accepted, accepted + 4), (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(chaum_store_redeem_batch(store_.get(), key_.data(), key_.size(), ids, 4, accepted),
              0);
    EXPECT_EQ(std::vector<int>(accepted, accepted + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(redeem(b), 0);
}

TEST_P(StoreTest, LargeBatchMatchesOneByOne) {
    constexpr int count = 3000;
    std::vector<bytes> tokens;
    for (int i = 0; i < count; i++)
        tokens.push_back(store_test::random_bytes(20 + static_cast<std::size_t>(i % 7)));
    // Every third was redeemed on its own before.
    for (int i = 0; i < count; i += 3)
        ASSERT_EQ(redeem(tokens[static_cast<std::size_t>(i)]), 1);
    std::vector<chaum_store_id> ids;
    for (const bytes &t : tokens)
        ids.push_back({t.data(), t.size()});
    std::vector<unsigned char> accepted(count);
    EXPECT_EQ(chaum_store_redeem_batch(store_.get(), key_.data(), key_.size(), ids.data(),
                                       ids.size(), accepted.data()),
              count - count / 3);
    for (int i = 0; i < count; i++)
        ASSERT_EQ(accepted[static_cast<std::size_t>(i)], i % 3 == 0 ? 0 : 1) << "token " << i;
}

TEST_P(StoreTest, RetiringAKeyForgetsItsTokensOnly) {
    const bytes token = store_test::random_bytes(20);
    const bytes other_key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    ASSERT_EQ(redeem(token), 1);
    ASSERT_EQ(redeem(token, other_key), 1);
    EXPECT_EQ(chaum_store_retire_key(store_.get(), key_.data(), key_.size()), 1);
    EXPECT_EQ(is_spent(token, key_), 0);
    EXPECT_EQ(is_spent(token, other_key), 1);
    EXPECT_EQ(redeem(token), 1);
    // A key that was never used, and one retired twice.
    EXPECT_EQ(chaum_store_retire_key(store_.get(), key_.data(), key_.size()), 1);
    EXPECT_EQ(chaum_store_retire_key(store_.get(), key_.data(), key_.size()), 1);
    EXPECT_EQ(chaum_store_retire_key(store_.get(), other_key.data(), other_key.size()), 1);
}

TEST_P(StoreTest, RecordsOutliveTheConnection) {
    const bytes token = store_test::random_bytes(20);
    ASSERT_EQ(redeem(token), 1);
    store_.reset();
    store_ = open(location_);
    ASSERT_TRUE(store_) << chaum_store_detail();
    EXPECT_EQ(redeem(token), 0);
}

TEST_P(StoreTest, DurabilityIsAnOptionOfTheLocationOrTheStore) {
    const std::string base = store_test::fresh_location(GetParam(), test_name() + "-normal");
    const char separator = base.find('?') == std::string::npos ? '?' : '&';
    store_ptr normal = open(base + separator + "durability=normal");
    ASSERT_TRUE(normal) << chaum_store_detail();
    const bytes token = store_test::random_bytes(20);
    EXPECT_EQ(
        chaum_store_redeem(normal.get(), key_.data(), key_.size(), token.data(), token.size()), 1);
    EXPECT_EQ(chaum_store_set_durability(normal.get(), CHAUM_STORE_DURABILITY_FULL), 1);
    EXPECT_EQ(
        chaum_store_redeem(normal.get(), key_.data(), key_.size(), token.data(), token.size()), 0);
    EXPECT_EQ(chaum_store_set_durability(store_.get(), CHAUM_STORE_DURABILITY_NORMAL), 1);
    EXPECT_EQ(chaum_store_set_durability(store_.get(), 0), CHAUM_STORE_ERR_LOCATION);

    chaum_store *refused = nullptr;
    EXPECT_EQ(chaum_store_open(&refused, (base + separator + "durability=fast").c_str()),
              CHAUM_STORE_ERR_LOCATION);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(std::string(chaum_store_detail()).find("durability"), std::string::npos);
}

// Verifiers that start on a new store at once: creating the key's table (and,
// for SQLite, the file and its WAL mode) waits instead of failing, and of all
// of them redeeming one token exactly one is accepted.
TEST_P(StoreTest, ManyOpenANewStoreAtOnce) {
    constexpr int parties = 8;
    const std::string location = store_test::fresh_location(GetParam(), test_name() + "-new");
    const bytes key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    const bytes token = store_test::random_bytes(20);
    std::vector<int> opened(parties), redeemed(parties);
    std::vector<std::string> details(parties);
    std::vector<std::thread> threads;
    for (int i = 0; i < parties; i++)
        threads.emplace_back([&, i] {
            store_ptr s = open(location);
            opened[i] = s ? 1 : 0;
            details[i] = chaum_store_detail();
            if (s)
                redeemed[i] =
                    chaum_store_redeem(s.get(), key.data(), key.size(), token.data(), token.size());
        });
    for (std::thread &t : threads)
        t.join();
    int accepted = 0;
    for (int i = 0; i < parties; i++) {
        EXPECT_EQ(opened[i], 1) << details[i];
        EXPECT_TRUE(redeemed[i] == 0 || redeemed[i] == 1) << redeemed[i];
        accepted += redeemed[i] == 1 ? 1 : 0;
    }
    EXPECT_EQ(accepted, 1);
}

// Arguments are checked before the store is touched; nothing is recorded.
TEST_P(StoreTest, RefusesBadArguments) {
    const bytes token = store_test::random_bytes(20);
    const bytes long_key(CHAUM_STORE_MAX_KEY_ID_LEN + 1, 1);
    const bytes long_token(CHAUM_STORE_MAX_TOKEN_ID_LEN + 1, 1);
    chaum_store *s = store_.get();
    const chaum_store_id one[] = {{token.data(), token.size()}};
    const chaum_store_id with_empty[] = {{token.data(), token.size()}, {token.data(), 0}};
    std::vector<chaum_store_id> too_many(CHAUM_STORE_MAX_BATCH + 1, one[0]);
    unsigned char accepted[CHAUM_STORE_MAX_BATCH + 1];
    chaum_store *unopened = s;
    struct bad_call {
        const char *name;
        int code;
        int rc;
    };
    const bad_call cases[] = {
        {"no store", TESSERA_ERR_NULL,
         chaum_store_redeem(nullptr, key_.data(), key_.size(), token.data(), token.size())},
        {"no key id", TESSERA_ERR_NULL,
         chaum_store_redeem(s, nullptr, 32, token.data(), token.size())},
        {"empty key id", TESSERA_ERR_TOO_SMALL,
         chaum_store_redeem(s, key_.data(), 0, token.data(), token.size())},
        {"long key id", TESSERA_ERR_TOO_LARGE,
         chaum_store_redeem(s, long_key.data(), long_key.size(), token.data(), token.size())},
        {"no token id", TESSERA_ERR_NULL,
         chaum_store_redeem(s, key_.data(), key_.size(), nullptr, 20)},
        {"empty token id", TESSERA_ERR_TOO_SMALL,
         chaum_store_redeem(s, key_.data(), key_.size(), token.data(), 0)},
        {"long token id", TESSERA_ERR_TOO_LARGE,
         chaum_store_redeem(s, key_.data(), key_.size(), long_token.data(), long_token.size())},
        {"spent check, long token id", TESSERA_ERR_TOO_LARGE,
         chaum_store_is_spent(s, key_.data(), key_.size(), long_token.data(), long_token.size())},
        {"retire, empty key id", TESSERA_ERR_TOO_SMALL, chaum_store_retire_key(s, key_.data(), 0)},
        {"batch of none", TESSERA_ERR_TOO_SMALL,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), one, 0, accepted)},
        {"batch above the limit", TESSERA_ERR_TOO_LARGE,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), too_many.data(), too_many.size(),
                                  accepted)},
        {"batch with an empty id", TESSERA_ERR_TOO_SMALL,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), with_empty, 2, accepted)},
        {"batch without answers", TESSERA_ERR_NULL,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), one, 1, nullptr)},
        {"no location", TESSERA_ERR_NULL, chaum_store_open(&unopened, nullptr)},
        {"no slot", TESSERA_ERR_NULL, chaum_store_open(nullptr, location_.c_str())},
        {"empty location", CHAUM_STORE_ERR_LOCATION, chaum_store_open(&unopened, "")},
    };
    for (const bad_call &c : cases)
        EXPECT_EQ(c.rc, c.code) << c.name;
    EXPECT_EQ(unopened, nullptr);
    EXPECT_EQ(is_spent(token, key_), 0);
}

TEST_P(StoreTest, CppApiCarriesAnswersAndErrors) {
    chaum::result<chaum::store> opened = chaum::store::open(location_);
    ASSERT_TRUE(opened) << opened.error().message;
    chaum::store &s = opened.value();
    const bytes a = store_test::random_bytes(20), b = store_test::random_bytes(20);
    EXPECT_EQ(s.redeem(key_, a).value(), chaum::redemption::accepted);
    EXPECT_EQ(s.redeem(key_, a).value(), chaum::redemption::already_spent);
    const chaum::byte_view batch[] = {a, b, b};
    EXPECT_EQ(s.redeem(key_, batch).value(),
              (std::vector<chaum::redemption>{chaum::redemption::already_spent,
                                              chaum::redemption::accepted,
                                              chaum::redemption::already_spent}));
    EXPECT_TRUE(s.is_spent(key_, b).value());
    EXPECT_TRUE(s.set_durability(chaum::durability::normal));
    EXPECT_TRUE(s.retire_key(key_));
    EXPECT_FALSE(s.is_spent(key_, b).value());

    chaum::result<chaum::redemption> empty = s.redeem(key_, chaum::byte_view());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, TESSERA_ERR_TOO_SMALL);
    EXPECT_STREQ(empty.error().message, tessera_error_strings[-TESSERA_ERR_TOO_SMALL]);
    ASSERT_NE(empty.error().file, nullptr);
    EXPECT_STREQ(empty.error().file, "store/store.cpp");
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(store_test::backends()),
                         [](const auto &info) { return info.param; });

TEST(StoreMessages, EveryCodeHasItsOwnText) {
    std::vector<std::string> seen;
    for (int code = CHAUM_STORE_ERR_FIRST; code >= CHAUM_STORE_ERR_LAST; code--) {
        const std::string text = chaum_store_error_message(code);
        EXPECT_NE(text, chaum_store_error_message(TESSERA_ERR_UNKNOWN)) << code;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
        seen.push_back(text);
    }
    EXPECT_STREQ(chaum_store_error_message(1), "accepted");
    EXPECT_STREQ(chaum_store_error_message(0), "already spent");
    EXPECT_STREQ(chaum_store_error_message(TESSERA_ERR_NOMEM), tessera_error_strings[2]);
    EXPECT_STREQ(chaum_store_error_message(-200), tessera_error_strings[1]);
    EXPECT_STREQ(chaum_store_error_message(7), tessera_error_strings[1]);
}

TEST(StoreLocations, PasswordsNeverShow) {
    struct redaction {
        const char *name;
        const char *location;
        const char *shown;
    };
    const redaction cases[] = {
        {"path", "/var/lib/spent.db?durability=normal", "/var/lib/spent.db?durability=normal"},
        {"user and password", "postgresql://verifier:s3cret@db.internal:5432/tokens",
         "postgresql://verifier:***@db.internal:5432/tokens"},
        {"at sign in the password", "postgres://v:p@ss@db/t", "postgres://v:***@db/t"},
        {"user alone", "postgresql://verifier@db/tokens", "postgresql://verifier@db/tokens"},
        {"password parameter", "postgresql://db/tokens?user=v&password=s3cret&sslmode=require",
         "postgresql://db/tokens?user=v&password=***&sslmode=require"},
        {"password parameter first", "postgresql:///t?password=s3cret",
         "postgresql:///t?password=***"},
        {"both", "postgresql://v:a@db/t?password=b", "postgresql://v:***@db/t?password=***"},
        {"no authority", "postgresql:///tokens?host=/run/pg", "postgresql:///tokens?host=/run/pg"},
    };
    for (const redaction &c : cases) {
        char out[256];
        const int len = chaum_store_redact_location(c.location, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.name;
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.shown))) << c.name;
        EXPECT_EQ(chaum::store::redacted(c.location), c.shown) << c.name;
    }
    // Cut to fit, and measured without a buffer.
    char small[12];
    EXPECT_EQ(chaum_store_redact_location("postgresql://v:p@db/t", small, sizeof small), 23);
    EXPECT_STREQ(small, "postgresql:");
    EXPECT_EQ(chaum_store_redact_location("abc", nullptr, 0), 3);
    EXPECT_EQ(chaum_store_redact_location(nullptr, small, sizeof small), TESSERA_ERR_NULL);
    EXPECT_EQ(chaum_store_redact_location("abc", nullptr, 4), TESSERA_ERR_NULL);
}

} // namespace

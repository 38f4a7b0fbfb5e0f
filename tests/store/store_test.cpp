// SPDX-License-Identifier: Apache-2.0
// The spent-token store, the same cases on every back end: one acceptance per
// token, batches, keys kept apart and retired for good, durability, stores
// created on purpose, opened again and opened by many at once, and the
// arguments it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <chaum/store.h>
#include <chaum/store.hpp>

#include "store_places.hpp"

namespace {

using store_test::bytes;

// Runs one set of cases against each back end that the test build lists, and separately checks the
// error texts, which need no store. The fixture creates a new store and picks a random key id
// before each case. The cases then act on that store through its small helpers, or open further
// connections to the same location to see what others see. Expected numbers build up within a
// case, so the order of its calls matters. Handles sit in a smart pointer that closes them, so a
// failed ASSERT that leaves a case early still gives its connection back.
struct store_deleter {
    void operator()(chaum_store *s) const {
        chaum_store_close(s);
    }
};
using store_ptr = std::unique_ptr<chaum_store, store_deleter>;

// The parameter is the back end's name. googletest builds a new fixture object for each case, so
// no members carry over from one case to the next.
class StoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    // A fatal failure here makes googletest skip the test body, so the cases can use store_
    // without checking it again.
    void SetUp() override {
        location_ = store_test::fresh_location(GetParam(), test_name());
        store_ = open(location_, CHAUM_STORE_OPEN_CREATE);
        ASSERT_TRUE(store_) << chaum_store_detail();
    }

    // Parameterised names contain a slash, which would be read as a folder in a file name.
    // "RecordsOutliveTheConnection/sqlite" becomes "RecordsOutliveTheConnection_sqlite".
    static std::string test_name() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        return name;
    }

    // Gives null for any answer but 1, and the caller then reads the reason from
    // chaum_store_detail(). The raw handle is dropped on failure because a refused open leaves it
    // null, which OpensOnlyAStoreThatExists checks.
    static store_ptr open(const std::string &location, int flags = CHAUM_STORE_OPEN_EXISTING) {
        chaum_store *s = nullptr;
        if (chaum_store_open(&s, location.c_str(), flags) != 1)
            return nullptr;
        return store_ptr(s);
    }

    // A location of the back end where no store is yet: a file name that
    // does not exist, or a new database.
    std::string empty_location() {
        // The suffix keeps this name apart from the one SetUp has already created a store under.
        if (GetParam() != "postgresql")
            return store_test::fresh_location("sqlite", test_name() + "-none");
        // The store from SetUp lives at the server's usual URL, so only another database can be
        // without one. A second call in the same case would destroy the database of the first, so
        // call this once per case.
        database_ = std::make_unique<store_test::scratch_database>();
        return database_->url();
    }

    // The token comes first here, while the C call takes the key first. Both are plain bytes, so
    // swapped arguments would still compile.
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

    // Owned by the fixture so that it is dropped only after the test body has returned and the
    // handles local to it are closed. It stays null unless empty_location() made a database.
    std::unique_ptr<store_test::scratch_database> database_;
    std::string location_;
    store_ptr store_;
    // Random for each case, because on PostgreSQL the cases share a server and only the key id
    // keeps their records apart.
    const bytes key_ = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
};

TEST_P(StoreTest, AcceptsEachTokenOnceAndKeepsKeysApart) {
    const bytes token = store_test::random_bytes(20);
    const bytes other_key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    // Asked before anything was redeemed under this key. The answer must be 0 and not an error,
    // and the acceptance that follows shows that asking recorded nothing.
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
    // The added byte is zero on purpose: a comparison that padded the shorter id with zeros, or
    // stopped at its end, would take the two for one token.
    longer.push_back(0);
    bytes changed = token;
    // Flipping a bit always changes the byte, whereas storing a fixed value could by chance match
    // the random one already there.
    changed.back() ^= 1;
    EXPECT_EQ(redeem(longer), 1);
    EXPECT_EQ(redeem(changed), 1);
    EXPECT_EQ(redeem(token), 0);
}

TEST_P(StoreTest, TakesIdsUpToTheirLimits) {
    // A single zero byte is a valid id, not an empty one, so ids must be handled by length and
    // never as C strings. Unlike key_, this key id is the same in every run and is retired for
    // good at the end, so no other case on the same server may redeem under it.
    const bytes short_key = {0x00};
    const bytes long_token = store_test::random_bytes(CHAUM_STORE_MAX_TOKEN_ID_LEN);
    const bytes short_token = {0x00};
    EXPECT_EQ(redeem(long_token, short_key), 1);
    EXPECT_EQ(redeem(long_token, short_key), 0);
    EXPECT_EQ(redeem(short_token, short_key), 1);
    EXPECT_EQ(redeem(short_token, key_), 1);
    // The pointer for the number of dropped tokens may be null when the caller does not want it.
    EXPECT_EQ(chaum_store_retire_key(store_.get(), short_key.data(), short_key.size(), nullptr), 1);
}

TEST_P(StoreTest, BatchDecidesEveryTokenOnceInOrder) {
    const bytes a = store_test::random_bytes(20), b = store_test::random_bytes(20),
                c = store_test::random_bytes(20);
    ASSERT_EQ(redeem(c), 1);
    // a twice: only its first copy is accepted; c was spent before.
    const chaum_store_id ids[] = {
        {a.data(), a.size()}, {b.data(), b.size()}, {a.data(), a.size()}, {c.data(), c.size()}};
    // 9 is neither answer, so an entry that the call failed to write would show in the comparison.
    unsigned char accepted[4] = {9, 9, 9, 9};
    // The return value is the number accepted: the first a and b make 2, while the second a and
    // the already spent c add nothing.
    EXPECT_EQ(chaum_store_redeem_batch(store_.get(), key_.data(), key_.size(), ids, 4, accepted),
              2);
    EXPECT_EQ(std::vector<int>(accepted, accepted + 4), (std::vector<int>{1, 1, 0, 0}));
    // The same four ids again are all spent, so 0 here means that none was accepted and is not a
    // failure.
    EXPECT_EQ(chaum_store_redeem_batch(store_.get(), key_.data(), key_.size(), ids, 4, accepted),
              0);
    EXPECT_EQ(std::vector<int>(accepted, accepted + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(redeem(b), 0);
}

TEST_P(StoreTest, LargeBatchMatchesOneByOne) {
    // Must be a multiple of 3 for count / 3 to equal the number redeemed beforehand: 3000 gives
    // 1000 (0, 3, up to 2997), leaving 2000 to accept. It must also stay within
    // CHAUM_STORE_MAX_BATCH, since all tokens go in one call.
    constexpr int count = 3000;
    std::vector<bytes> tokens;
    for (int i = 0; i < count; i++)
        tokens.push_back(store_test::random_bytes(20 + static_cast<std::size_t>(i % 7)));
    // Every third was redeemed on its own before.
    for (int i = 0; i < count; i += 3)
        ASSERT_EQ(redeem(tokens[static_cast<std::size_t>(i)]), 1);
    // The entries only point at the bytes in tokens, so that vector must stay alive and unchanged
    // until the batch call returns.
    std::vector<chaum_store_id> ids;
    for (const bytes &t : tokens)
        ids.push_back({t.data(), t.size()});
    std::vector<unsigned char> accepted(count);
    EXPECT_EQ(chaum_store_redeem_batch(store_.get(), key_.data(), key_.size(), ids.data(),
                                       ids.size(), accepted.data()),
              count - count / 3);
    // An ASSERT stops at the first wrong answer, which names its token, instead of printing up to
    // 3000 failures.
    for (int i = 0; i < count; i++)
        ASSERT_EQ(accepted[static_cast<std::size_t>(i)], i % 3 == 0 ? 0 : 1) << "token " << i;
}

// A retired key's tokens are refused for good, by every connection, also by
// one that had the key's table open; other keys go on as before.
TEST_P(StoreTest, RetiringAKeyRefusesItsTokensForGood) {
    const bytes token = store_test::random_bytes(20), other = store_test::random_bytes(20);
    const bytes other_key = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    ASSERT_EQ(redeem(token), 1);
    ASSERT_EQ(redeem(other), 1);
    ASSERT_EQ(redeem(token, other_key), 1);
    // A second connection, which redeems under the key before the retirement. It answers 0 because
    // the first connection has already spent the token, and it has then used the key's table, as
    // the last refusal below needs.
    store_ptr neighbour = open(location_);
    ASSERT_TRUE(neighbour) << chaum_store_detail();
    ASSERT_EQ(
        chaum_store_redeem(neighbour.get(), key_.data(), key_.size(), token.data(), token.size()),
        0);
    std::uint64_t count = 0;
    ASSERT_EQ(chaum_store_count_spent(store_.get(), key_.data(), key_.size(), &count), 1);
    // token and other were redeemed under key_; the redemption of token under other_key must not
    // be counted.
    EXPECT_EQ(count, 2u);

    const std::int64_t before = std::time(nullptr);
    std::uint64_t dropped = 9;
    EXPECT_EQ(chaum_store_retire_key(store_.get(), key_.data(), key_.size(), &dropped), 1)
        << chaum_store_detail();
    EXPECT_EQ(dropped, 2u);
    std::int64_t when = 0;
    EXPECT_EQ(chaum_store_retired_at(store_.get(), key_.data(), key_.size(), &when), 1);
    // The window is a second wider on each side than the two clock readings, so a time rounded to
    // whole seconds still passes. With both readings at 1000, anything from 999 to 1001 is
    // accepted.
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, std::time(nullptr) + 1);

    const bytes fresh = store_test::random_bytes(20);
    const chaum_store_id batch[] = {{fresh.data(), fresh.size()}, {token.data(), token.size()}};
    unsigned char accepted[2] = {9, 9};
    struct refused_call {
        const char *name;
        int rc;
    };
    // A braced list is evaluated in the order written, so all these calls have run before the loop
    // below compares the first result.
    const refused_call refused[] = {
        {"redeem of a spent token", redeem(token)},
        {"redeem of a new token", redeem(fresh)},
        {"batch",
         chaum_store_redeem_batch(store_.get(), key_.data(), key_.size(), batch, 2, accepted)},
        {"spent check", is_spent(token, key_)},
        {"count", chaum_store_count_spent(store_.get(), key_.data(), key_.size(), &count)},
        {"neighbour's redeem on its open table",
         chaum_store_redeem(neighbour.get(), key_.data(), key_.size(), fresh.data(), fresh.size())},
    };
    for (const refused_call &c : refused)
        EXPECT_EQ(c.rc, CHAUM_STORE_ERR_KEY_RETIRED) << c.name;
    // Both entries started at 9, so a sum of 0 shows that the refused batch cleared its answers as
    // well as accepting nothing.
    EXPECT_EQ(accepted[0] + accepted[1], 0);
    // The detail read here is that of the last call in the table, the neighbour's redeem.
    EXPECT_NE(std::string(chaum_store_detail()).find("key retired on "), std::string::npos)
        << chaum_store_detail();

    // Retired once: the tombstone keeps its time.
    EXPECT_EQ(chaum_store_retire_key(store_.get(), key_.data(), key_.size(), &dropped), 0);
    // The count was 2 from the first retirement, so 0 shows that a repeated one writes it anew.
    EXPECT_EQ(dropped, 0u);
    std::int64_t again = 0;
    EXPECT_EQ(chaum_store_retired_at(neighbour.get(), key_.data(), key_.size(), &again), 1);
    EXPECT_EQ(again, when);

    EXPECT_EQ(is_spent(token, other_key), 1);
    // Reuses when, which still holds the first key's time, so finding 0 afterwards proves that a
    // key not retired clears it. The comparison with again therefore has to come before this call.
    EXPECT_EQ(chaum_store_retired_at(store_.get(), other_key.data(), other_key.size(), &when), 0);
    EXPECT_EQ(when, 0);
    // A key that never had a table is retired all the same.
    const bytes unused = store_test::random_bytes(CHAUM_STORE_MAX_KEY_ID_LEN);
    // A key can thus be blocked before its first use, and the redemption below must not bring it
    // into service.
    EXPECT_EQ(chaum_store_retire_key(store_.get(), unused.data(), unused.size(), &dropped), 1);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(redeem(token, unused), CHAUM_STORE_ERR_KEY_RETIRED);
}

// A store exists only once it is created; opening one that does not exist
// creates nothing.
TEST_P(StoreTest, OpensOnlyAStoreThatExists) {
    const std::string none = empty_location();
    struct open_case {
        const char *name;
        int flags;
        int rc;
    };
    // The cases share one location and run in this order, each depending on those before it. The
    // first four must leave nothing behind, or "created" would fail as already existing; only
    // after it can "created twice" and "existing" give their answers.
    const open_case cases[] = {
        {"missing", CHAUM_STORE_OPEN_EXISTING, CHAUM_STORE_ERR_NO_STORE},
        {"missing, once more", CHAUM_STORE_OPEN_EXISTING, CHAUM_STORE_ERR_NO_STORE},
        {"exclusive without create", CHAUM_STORE_OPEN_EXCLUSIVE, TESSERA_ERR_UNIMPLEMENTED},
        {"an unknown flag", 64, TESSERA_ERR_UNIMPLEMENTED},
        {"created", CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE, 1},
        {"created twice", CHAUM_STORE_OPEN_CREATE | CHAUM_STORE_OPEN_EXCLUSIVE,
         CHAUM_STORE_ERR_EXISTS},
        {"existing", CHAUM_STORE_OPEN_EXISTING, 1},
        {"created when missing", CHAUM_STORE_OPEN_CREATE, 1},
    };
    for (const open_case &c : cases) {
        chaum_store *s = nullptr;
        EXPECT_EQ(chaum_store_open(&s, none.c_str(), c.flags), c.rc)
            << c.name << ": " << chaum_store_detail();
        EXPECT_EQ(s != nullptr, c.rc == 1) << c.name;
        // Closed within the loop, so the next case opens a location to which this test holds no
        // other connection.
        chaum_store_close(s);
        struct stat st;
        // Only an SQLite location is a path that stat can look up; for PostgreSQL it is a URL.
        if (GetParam() == "sqlite" && c.rc == CHAUM_STORE_ERR_NO_STORE) {
            EXPECT_NE(stat(none.c_str(), &st), 0) << c.name << ": a file was made";
        }
    }
}

// A store that does not exist is one mistake on every back end, whatever is
// missing (the file, its folder, the database, the schema), and the detail
// names it; a server that is not there is another (unreachable).
TEST_P(StoreTest, AStoreThatDoesNotExistIsNotAnOutage) {
    struct missing_case {
        std::string name;
        std::string location;
        int rc;
        std::string detail;
    };
    std::vector<missing_case> cases;
    if (GetParam() == "sqlite") {
        cases = {
            {"no file", empty_location(), CHAUM_STORE_ERR_NO_STORE, "no such file"},
            {"no folder", store_test::scratch_dir() + "/no-such-folder/spent.db",
             CHAUM_STORE_ERR_NO_STORE, "no such file"},
        };
    } else {
        // This name is only put into a URL and no database is created under it.
        const std::string database = store_test::fresh_name("db_none_");
        // Three different depths of failure: the server answers but lacks the database, the
        // database exists but holds no store, and no server answers at all. libpq takes a host
        // that begins with a slash as a socket folder, so the last case needs no network.
        cases = {
            {"no database", store_test::server_url_for(database), CHAUM_STORE_ERR_NO_STORE,
             "database \"" + database + "\" does not exist"},
            {"no schema", empty_location(), CHAUM_STORE_ERR_NO_STORE, "no schema chaum_store"},
            {"no server", "postgresql:///postgres?host=/nonexistent", CHAUM_STORE_ERR_UNREACHABLE,
             "/nonexistent"},
        };
    }
    for (const missing_case &c : cases) {
        chaum_store *s = nullptr;
        EXPECT_EQ(chaum_store_open(&s, c.location.c_str(), CHAUM_STORE_OPEN_EXISTING), c.rc)
            << c.name << ": " << chaum_store_detail();
        const std::string detail = chaum_store_detail();
        EXPECT_NE(detail.find(c.detail), std::string::npos) << c.name << ": " << detail;
        // The server's refusal reads as libpq's usual message, without the
        // SQL state and source location that classified it.
        EXPECT_EQ(detail.find("LOCATION"), std::string::npos) << c.name << ": " << detail;
        // 3D000 is PostgreSQL's SQLSTATE for a database that does not exist, which is what the
        // first PostgreSQL case provokes.
        EXPECT_EQ(detail.find("3D000"), std::string::npos) << c.name << ": " << detail;
        chaum_store_close(s);
    }
}

TEST_P(StoreTest, RecordsOutliveTheConnection) {
    const bytes token = store_test::random_bytes(20);
    ASSERT_EQ(redeem(token), 1);
    // Closed explicitly first: assigning the new handle alone would open the second connection
    // while the old one was still alive. The open below does not create, so it also proves that
    // the store itself was kept.
    store_.reset();
    store_ = open(location_);
    ASSERT_TRUE(store_) << chaum_store_detail();
    EXPECT_EQ(redeem(token), 0);
}

TEST_P(StoreTest, TimeoutIsAnOptionOfTheLocation) {
    // A location may already carry options, and then a further one is joined with an ampersand. A
    // plain path such as a.db becomes a.db?timeout=3&durability=normal.
    const char separator = location_.find('?') == std::string::npos ? '?' : '&';
    store_ptr patient = open(location_ + separator + "timeout=3&durability=normal");
    ASSERT_TRUE(patient) << chaum_store_detail();
    const bytes token = store_test::random_bytes(20);
    EXPECT_EQ(
        chaum_store_redeem(patient.get(), key_.data(), key_.size(), token.data(), token.size()), 1);
    // Zero, a negative number, a trailing unit, no value, a number just too large and one that
    // does not fit in 32 bits. Each must be refused, not cut short or replaced by a default.
    for (const char *option : {"timeout=0", "timeout=-1", "timeout=3s", "timeout=", "timeout=86401",
                               "timeout=99999999999"}) {
        chaum_store *s = nullptr;
        EXPECT_EQ(chaum_store_open(&s, (location_ + separator + option).c_str(), 0),
                  CHAUM_STORE_ERR_LOCATION)
            << option;
        EXPECT_NE(std::string(chaum_store_detail()).find("timeout must be"), std::string::npos)
            << chaum_store_detail();
    }
}

TEST_P(StoreTest, DurabilityIsAnOptionOfTheLocationOrTheStore) {
    const std::string base = store_test::fresh_location(GetParam(), test_name() + "-normal");
    const char separator = base.find('?') == std::string::npos ? '?' : '&';
    store_ptr normal = open(base + separator + "durability=normal", CHAUM_STORE_OPEN_CREATE);
    ASSERT_TRUE(normal) << chaum_store_detail();
    const bytes token = store_test::random_bytes(20);
    EXPECT_EQ(
        chaum_store_redeem(normal.get(), key_.data(), key_.size(), token.data(), token.size()), 1);
    // The setting may change on an open store; the token recorded under the normal setting must
    // still be spent under the full one.
    EXPECT_EQ(chaum_store_set_durability(normal.get(), CHAUM_STORE_DURABILITY_FULL), 1);
    EXPECT_EQ(
        chaum_store_redeem(normal.get(), key_.data(), key_.size(), token.data(), token.size()), 0);
    EXPECT_EQ(chaum_store_set_durability(store_.get(), CHAUM_STORE_DURABILITY_NORMAL), 1);
    EXPECT_EQ(chaum_store_set_durability(store_.get(), 0), CHAUM_STORE_ERR_LOCATION);

    chaum_store *refused = nullptr;
    // The store at base exists by now and creating is allowed, so the unknown durability is the
    // only reason left to refuse.
    EXPECT_EQ(chaum_store_open(&refused, (base + separator + "durability=fast").c_str(),
                               CHAUM_STORE_OPEN_CREATE),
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
    // Sized before the threads start, and each thread writes only its own index, so no lock is
    // needed. They hold int because vector<bool> packs neighbours into shared words, which would
    // make those writes a race.
    std::vector<int> opened(parties), redeemed(parties);
    std::vector<std::string> details(parties);
    std::vector<std::thread> threads;
    for (int i = 0; i < parties; i++)
        threads.emplace_back([&, i] {
            // Without the exclusive flag, so that a thread which finds the store already made by
            // another joins it instead of failing.
            store_ptr s = open(location, CHAUM_STORE_OPEN_CREATE);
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
        // A thread whose open failed leaves its redeemed entry at 0, which looks like an honest
        // "already spent"; only this check tells the two apart.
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
    // The valid id comes first, so a batch that recorded entries while still checking them would
    // be caught by the spent check at the end.
    const chaum_store_id with_empty[] = {{token.data(), token.size()}, {token.data(), 0}};
    std::vector<chaum_store_id> too_many(CHAUM_STORE_MAX_BATCH + 1, one[0]);
    unsigned char accepted[CHAUM_STORE_MAX_BATCH + 1];
    // Starts as a non-null alias of the fixture's store, so finding null at the end proves that a
    // refused open clears the handle. It owns nothing and must not be closed.
    chaum_store *unopened = s;
    struct bad_call {
        const char *name;
        int code;
        int rc;
    };
    // All calls run while this table is being built. Those that pass a null id give a non-zero
    // length with it, so that the null and not the length is what gets refused.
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
        {"retire, empty key id", TESSERA_ERR_TOO_SMALL,
         chaum_store_retire_key(s, key_.data(), 0, nullptr)},
        {"count without a count", TESSERA_ERR_NULL,
         chaum_store_count_spent(s, key_.data(), key_.size(), nullptr)},
        {"retired, long key id", TESSERA_ERR_TOO_LARGE,
         chaum_store_retired_at(s, long_key.data(), long_key.size(), nullptr)},
        {"batch of none", TESSERA_ERR_TOO_SMALL,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), one, 0, accepted)},
        {"batch above the limit", TESSERA_ERR_TOO_LARGE,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), too_many.data(), too_many.size(),
                                  accepted)},
        {"batch with an empty id", TESSERA_ERR_TOO_SMALL,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), with_empty, 2, accepted)},
        {"batch without answers", TESSERA_ERR_NULL,
         chaum_store_redeem_batch(s, key_.data(), key_.size(), one, 1, nullptr)},
        {"no location", TESSERA_ERR_NULL, chaum_store_open(&unopened, nullptr, 0)},
        {"no slot", TESSERA_ERR_NULL, chaum_store_open(nullptr, location_.c_str(), 0)},
        {"empty location", CHAUM_STORE_ERR_LOCATION, chaum_store_open(&unopened, "", 0)},
    };
    for (const bad_call &c : cases)
        EXPECT_EQ(c.rc, c.code) << c.name;
    EXPECT_EQ(unopened, nullptr);
    EXPECT_EQ(is_spent(token, key_), 0);
}

TEST_P(StoreTest, CppApiCarriesAnswersAndErrors) {
    // A second connection to the store that SetUp created, through the C++ wrapper.
    chaum::result<chaum::store> opened = chaum::store::open(location_);
    ASSERT_TRUE(opened) << opened.error().message;
    chaum::store &s = opened.value();
    const bytes a = store_test::random_bytes(20), b = store_test::random_bytes(20);
    EXPECT_EQ(s.redeem(key_, a).value(), chaum::redemption::accepted);
    EXPECT_EQ(s.redeem(key_, a).value(), chaum::redemption::already_spent);
    // a was spent just above, so only the first b is accepted, which makes two spent tokens under
    // the key.
    const chaum::byte_view batch[] = {a, b, b};
    EXPECT_EQ(s.redeem(key_, batch).value(),
              (std::vector<chaum::redemption>{chaum::redemption::already_spent,
                                              chaum::redemption::accepted,
                                              chaum::redemption::already_spent}));
    EXPECT_TRUE(s.is_spent(key_, b).value());
    EXPECT_EQ(s.count_spent(key_).value(), 2u);
    EXPECT_TRUE(s.set_durability(chaum::durability::normal));
    EXPECT_FALSE(s.retired_at(key_).value().has_value());
    EXPECT_EQ(s.retire_key(key_).value(), 2u);
    EXPECT_TRUE(s.retired_at(key_).value().has_value());
    // The value is the number of tokens dropped, so retiring a key again succeeds with 0 and is
    // not an error.
    EXPECT_EQ(s.retire_key(key_).value(), 0u);

    chaum::result<chaum::redemption> retired = s.redeem(key_, a);
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error().code, CHAUM_STORE_ERR_KEY_RETIRED);
    // rfind with position 0 looks only at the start, so this asks whether the message begins with
    // the text.
    EXPECT_EQ(std::string(retired.error().message).rfind("key retired on ", 0), 0u)
        << retired.error().message;

    chaum::result<chaum::redemption> empty = s.redeem(key_, chaum::byte_view());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, TESSERA_ERR_TOO_SMALL);
    // Codes are negative, and the table of texts is indexed by the code with its sign turned.
    EXPECT_STREQ(empty.error().message, tessera_error_strings[-TESSERA_ERR_TOO_SMALL]);
    ASSERT_NE(empty.error().file, nullptr);
    // Ties the test to the source file that refuses the empty id; moving that check elsewhere
    // means changing this line.
    EXPECT_STREQ(empty.error().file, "store/store.cpp");

    // A failed open says what the back end found, and creates nothing.
    const std::string none = empty_location();
    chaum::result<chaum::store> missing = chaum::store::open(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, CHAUM_STORE_ERR_NO_STORE);
    const std::string why = missing.error().message;
    EXPECT_EQ(why.rfind("no store at this location: ", 0), 0u) << why;
    // Longer than the fixed prefix alone, so the back end's own reason must follow it, whatever
    // its wording.
    EXPECT_GT(why.size(), std::strlen("no store at this location: ")) << why;
    // The result is a temporary, so this store is created and closed again within the statement.
    // The two opens below rely on it being there.
    EXPECT_TRUE(chaum::store::open(none, chaum::open_mode::create_new));
    EXPECT_EQ(chaum::store::open(none, chaum::open_mode::create_new).error().code,
              CHAUM_STORE_ERR_EXISTS);
    EXPECT_TRUE(chaum::store::open(none, chaum::open_mode::create));
}

// The last argument names each instance after its back end. googletest allows only letters, digits
// and underscores there, so a new back end's name must keep to them.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(store_test::backends()),
                         [](const auto &info) { return info.param; });

// The codes are negative and run downwards from the first to the last. A new code in that range
// without a text of its own falls back to the unknown text, and one with a copied text is found in
// seen; both fail here.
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
    // Codes that are not the store's own take their text from tessera's table. Numbers that belong
    // to neither, below or above zero, get its entry 1.
    EXPECT_STREQ(chaum_store_error_message(TESSERA_ERR_NOMEM), tessera_error_strings[2]);
    EXPECT_STREQ(chaum_store_error_message(-200), tessera_error_strings[1]);
    EXPECT_STREQ(chaum_store_error_message(7), tessera_error_strings[1]);
}

} // namespace

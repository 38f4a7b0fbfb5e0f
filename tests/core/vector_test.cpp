// SPDX-License-Identifier: Apache-2.0
// Number vectors: allocation, release, size and encoding.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "support/alloc_tracker.hpp"
#include "support/bytes.hpp"
#include "support/guarded_input.hpp"
#include "support/record.hpp"
#include "tessera.h"

using test_support::alloc_tracker;
using test_support::bytes;
using test_support::clear_location;
using test_support::guarded_input;
using test_support::hex;
using test_support::to_hex;

namespace {

// Bounds the slot tables and the vectors on the stack: a case may use fewer slots, but a `count`
// above 5 would run past both arrays.
constexpr int max_slots = 5;

// Slot values in BN_hex2bn syntax; nullptr is an empty slot.
using slot_values = const char *[max_slots];

// Sets slot i of |v| to |values[i]|, or empties it.
void fill(BIGNUM **v, const slot_values &values, int count) {
    // The old number is released first, and BN_free accepts null, so this works on a zeroed array
    // as well as on a vector full of numbers. Clearing the slot before the conversion matters:
    // BN_hex2bn writes into a number it is given and makes a new one only for a null pointer.
    // Pointers to the slots' numbers taken before this call are therefore stale afterwards.
    for (int i = 0; i < count; i++) {
        BN_free(v[i]);
        v[i] = nullptr;
        if (values[i] != nullptr && BN_hex2bn(&v[i], values[i]) == 0)
            std::abort();
    }
}

// Whether slot i of |v| holds exactly |values[i]| (sign included).
::testing::AssertionResult holds(BIGNUM **v, const slot_values &values, int from, int to) {
    // The values in the range must not be nullptr, since each one is converted and compared. A
    // slot with its sign set fails in any case, so a value such as "-7" can never match here.
    for (int i = from; i < to; i++) {
        BIGNUM *expected = nullptr;
        BN_hex2bn(&expected, values[i]);
        const bool same = v[i] != nullptr && BN_cmp(v[i], expected) == 0 && !BN_is_negative(v[i]);
        BN_free(expected);
        if (!same) {
            char *got = v[i] != nullptr ? BN_bn2hex(v[i]) : nullptr;
            auto failure = ::testing::AssertionFailure()
                           << "slot " << i << " holds " << (got ? got : "no number")
                           << (v[i] != nullptr && BN_is_negative(v[i]) ? " (sign set)" : "")
                           << ", expected " << values[i];
            // BN_bn2hex hands over a string that the caller must free. The failure has already
            // copied its text, so releasing it here is early enough.
            OPENSSL_free(got);
            return failure;
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Writing --------------------------------------------------------------

struct write_case {
    const char *name;
    // Only the first `count` entries are used; the rest are nullptr by default.
    slot_values slots;
    int count;
    // First slot to encode: slots below it are left out, and the header counts only those from
    // here on.
    int start;
    const char *encoding;
};

// With three slots and start 1, the header says 3 - 1 = 2, the empty slot becomes 00 00 and 256
// becomes 00 02 01 00, 8 bytes in all. A start at or past the count gives a header of zero, not an
// error. The encoding carries the magnitude only: -5 is written as 05, and zero looks the same as
// an empty slot.
const write_case write_cases[] = {
    {"3, empty, 256 from 0", {"3", nullptr, "100"}, 3, 0, "00 03 00 01 03 00 00 00 02 01 00"},
    {"3, empty, 256 from 1", {"3", nullptr, "100"}, 3, 1, "00 02 00 00 00 02 01 00"},
    {"last slot only", {"3", nullptr, "100"}, 3, 2, "00 01 00 02 01 00"},
    {"start at count", {"3", nullptr, "100"}, 3, 3, "00 00"},
    {"start beyond count", {"3", nullptr, "100"}, 3, 5, "00 00"},
    {"negative and zero", {"-5", "0"}, 2, 0, "00 02 00 01 05 00 00"},
    {"no slots", {}, 0, 0, "00 00"},
};

TEST(VectorWrite, WritesLayoutAndSizeAgrees) {
    for (const write_case &c : write_cases) {
        SCOPED_TRACE(c.name);
        // Must start out all null: `fill` frees what it finds, and the loop at the end frees all
        // five slots, including those the case never used.
        BIGNUM *v[max_slots] = {};
        fill(v, c.slots, c.count);
        const bytes expected = hex(c.encoding);
        unsigned char out[32];
        std::memset(out, 0xEE, sizeof out);

        EXPECT_EQ(tessera_bn_vector_size(v, c.count, c.start), static_cast<int>(expected.size()));
        ASSERT_EQ(tessera_write_bn_vector(out, v, c.count, c.start),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(to_hex(out, expected.size()), to_hex(expected));
        // The buffer is filled with 0xEE and is longer than the longest encoding here (11 bytes),
        // so the byte just after the encoding shows an overrun of one.
        EXPECT_EQ(out[expected.size()], 0xEE) << "wrote past the encoding";
        for (BIGNUM *x : v)
            BN_free(x);
    }
}

TEST(VectorWrite, NullVectorIsAcceptedOnlyWithoutSlots) {
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(tessera_write_bn_vector(out, nullptr, 0, 0), 2);
    EXPECT_EQ(to_hex(out, 3), "00 00 EE");
    // The size is 2 for the header plus 2 for each slot without a number, hence 2 here and 2 + 2 *
    // 2 = 6 below.
    EXPECT_EQ(tessera_bn_vector_size(nullptr, 0, 0), 2);
    // With slots, a missing vector counts as empty slots for the size...
    EXPECT_EQ(tessera_bn_vector_size(nullptr, 2, 0), 6);
    // ...but the writer refuses it.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(tessera_write_bn_vector(out, nullptr, 2, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_write_bn_vector(nullptr, nullptr, 0, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(to_hex(out, 4), "EE EE EE EE");
}

TEST(VectorWrite, RefusesNegativeStartAndTooManyEntries) {
    // One slot more than the two-byte header can count. Empty slots are enough, because the limit
    // is on the number of entries, not on their bytes.
    std::vector<BIGNUM *> v(TESSERA_MAX_ENTRIES + 1, nullptr);
    const int slots = static_cast<int>(v.size());
    std::vector<unsigned char> out(2 + 2 * v.size() + 1, 0xEE);

    EXPECT_EQ(tessera_write_bn_vector(out.data(), v.data(), 3, -1), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(tessera_write_bn_vector(out.data(), v.data(), slots, 0), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(to_hex(out.data(), 2), "EE EE") << "nothing written";

    // One entry fewer is the most an encoding can carry.
    const int written = tessera_write_bn_vector(out.data(), v.data(), slots, 1);
    // Starting at slot 1 leaves exactly TESSERA_MAX_ENTRIES entries, which the header shows as FF
    // FF. The spare byte at the end of `out` lets the last check read index `written` without
    // leaving the buffer.
    EXPECT_EQ(written, 2 + 2 * TESSERA_MAX_ENTRIES);
    EXPECT_EQ(written, tessera_bn_vector_size(v.data(), slots, 1));
    EXPECT_EQ(to_hex(out.data(), 4), "FF FF 00 00");
    EXPECT_EQ(out[static_cast<std::size_t>(written)], 0xEE);
}

// ---- Reading --------------------------------------------------------------

struct read_new_case {
    const char *name;
    const char *input;
    int start;
    // Slots the caller must have afterwards: the start plus the K of the header.
    int count;
    slot_values values;
    int consumed;
};

// In the first case, K 2 at start 2 gives four slots: 0 and 1 are filled with zero, 2 and 3 hold 7
// and 256. The header takes 2 bytes and the entries 3 and 4, so 9 are consumed. In the last case
// two more bytes follow, and the result must still be 5.
const read_new_case read_new_cases[] = {
    {"K 2 at start 2", "00 02 00 01 07 00 02 01 00", 2, 4, {"0", "0", "7", "100"}, 9},
    {"K 3 with a zero entry", "00 03 00 00 00 01 FF 00 02 00 01", 0, 3, {"0", "FF", "1"}, 11},
    {"K 0", "00 00", 0, 0, {}, 2},
    {"K 0 at start 3", "00 00", 3, 3, {"0", "0", "0"}, 2},
    {"stops at its own end", "00 01 00 01 05 AA BB", 0, 1, {"5"}, 5},
};

TEST(VectorRead, EmptySlotGetsStartPlusKNumbers) {
    for (const read_new_case &c : read_new_cases) {
        SCOPED_TRACE(c.name);
        guarded_input in(hex(c.input));
        // A null vector asks the reader to allocate one. The count is then output only, and -1
        // would show up if it were never set.
        BIGNUM **v = nullptr;
        int count = -1;
        ASSERT_EQ(tessera_read_bn_vector(in.data(), &v, &count, c.start), c.consumed);
        ASSERT_NE(v, nullptr);
        // Stops the test on a wrong count, because `holds` would otherwise index the vector and
        // the table with it.
        ASSERT_EQ(count, c.count);
        EXPECT_TRUE(holds(v, c.values, 0, count));
        tessera_bn_vector_free(v, count);
    }
}

struct read_given_case {
    // There are no expected values per case: whatever the header says, all of them must give the
    // same result.
    const char *name;
    const char *input;
};

// Four numbers 1, 2, 0, 256 after headers that disagree with the caller's
// count: the caller's count decides.
const read_given_case read_given_cases[] = {
    {"K 0", "00 00 00 01 01 00 01 02 00 00 00 02 01 00"},
    {"K 4", "00 04 00 01 01 00 01 02 00 00 00 02 01 00"},
    {"K 9", "00 09 00 01 01 00 01 02 00 00 00 02 01 00"},
};

TEST(VectorRead, CallerVectorReadsItsCountLessStart) {
    // The old numbers are negative, so a reader that reuses a number but keeps its sign is caught.
    // Slot 0 lies below the start and must keep 55.
    const slot_values before = {"55", "-7", "-7", "-7", "-7"};
    const slot_values after = {"55", "1", "2", "0", "100"};
    for (const read_given_case &c : read_given_cases) {
        SCOPED_TRACE(c.name);
        guarded_input in(hex(c.input));
        BIGNUM **v = tessera_bn_vector_new(max_slots);
        ASSERT_NE(v, nullptr);
        fill(v, before, max_slots);
        // Taken after `fill`, which replaces the numbers that the new vector came with.
        BIGNUM *const held[max_slots] = {v[0], v[1], v[2], v[3], v[4]};
        BIGNUM **const given = v;
        int count = max_slots;

        // Five slots less start 1 means four entries: 2 + 3 + 3 + 2 + 4 = 14 bytes. With K 9, a
        // reader that followed the header would run into the guard page.
        ASSERT_EQ(tessera_read_bn_vector(in.data(), &v, &count, 1), 14);
        EXPECT_EQ(v, given);
        EXPECT_EQ(count, max_slots);
        EXPECT_TRUE(holds(v, after, 0, max_slots));
        for (int i = 0; i < max_slots; i++)
            EXPECT_EQ(v[i], held[i]) << "slot " << i << " not reused";
        tessera_bn_vector_free(v, count);
    }
}

TEST(VectorRead, RefusesBadArguments) {
    const bytes input = hex("00 01 00 01 05");
    // The same slot and count serve every call, so the two checks at the end cover all the
    // refusals at once.
    BIGNUM **v = nullptr;
    int count = 77;
    EXPECT_EQ(tessera_read_bn_vector(nullptr, &v, &count, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bn_vector(input.data(), nullptr, &count, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bn_vector(input.data(), &v, nullptr, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bn_vector(input.data(), &v, &count, -1), TESSERA_ERR_TOO_SMALL);
    // start + K does not fit in an int.
    EXPECT_EQ(tessera_read_bn_vector(input.data(), &v, &count, INT_MAX), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(count, 77);
}

// Each allocation fails in turn. A failed vector allocation leaves the slot
// empty and the count alone; a failed number read leaves the vector with the
// numbers read so far and the failed slot empty. Nothing leaks either way.
TEST(VectorRead, FailedAllocationLeavesDocumentedState) {
    ASSERT_TRUE(alloc_tracker::installed());
    alloc_tracker &tracker = alloc_tracker::get();
    test_support::prime_error_state();
    // K 3 at start 1 gives four slots. The last number has nine bytes, more than one 64-bit word
    // holds.
    const bytes input = hex("00 03 00 01 05 00 00 00 09 01 02 03 04 05 06 07 08 09");
    const slot_values values = {"0", "5", "0", "10203040506070809"};
    int nomem = 0;
    int math = 0;
    // Each round fails a later allocation, until the call finishes without reaching the chosen
    // one. That round is the successful read and ends the loop.
    for (long nth = 1;; nth++) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        const std::size_t live_before = tracker.live_count();
        BIGNUM **v = nullptr;
        int count = 77;
        int rc = 0;
        const bool injected = test_support::with_failing_allocation(
            nth, [&] { rc = tessera_read_bn_vector(input.data(), &v, &count, 1); });
        if (!injected) {
            ASSERT_EQ(rc, static_cast<int>(input.size()));
            EXPECT_TRUE(holds(v, values, 0, 4));
            tessera_bn_vector_free(v, count);
            break;
        }
        // The two codes tell the caller what it owns: after NOMEM there is no vector, after MATH
        // there is one of four slots that it must free.
        if (rc == TESSERA_ERR_NOMEM) {
            nomem++;
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(count, 77);
        } else {
            ASSERT_EQ(rc, TESSERA_ERR_MATH);
            math++;
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(count, 4);
            // The search starts at 1, the first slot that is read from the input; slot 0 is below
            // the start and keeps its zero. If the read of 5 fails, `failed` stays 1 and only slot
            // 0 is compared.
            int failed = 1;
            while (failed < count && v[failed] != nullptr)
                failed++;
            ASSERT_LT(failed, count) << "no slot left empty";
            EXPECT_TRUE(holds(v, values, 0, failed));
            tessera_bn_vector_free(v, count);
        }
        EXPECT_EQ(tracker.live_count(), live_before) << "leak";
    }
    // Both outcomes must have occurred, or one of the branches above was never tested.
    EXPECT_GT(nomem, 0);
    EXPECT_GT(math, 0);
}

// ---- Bounded reading ------------------------------------------------------

const char *const vector_encodings[] = {
    "00 00",
    "00 01 00 01 05",
    "00 03 00 00 00 01 FF 00 02 01 00",
};

// Every proper prefix is refused before anything is allocated or read: an
// empty slot stays empty and a caller's vector keeps its numbers.
TEST(VectorReadBounded, RefusesEveryTruncationUntouched) {
    const slot_values preset = {"99", "99", "99"};
    for (const char *text : vector_encodings) {
        const bytes full = hex(text);
        // The low byte of the header is enough, as the encodings here have fewer than 256 entries.
        const int k_entries = full[1];
        // The last round, with k equal to the full size, is the one that must succeed.
        for (std::size_t k = 0; k <= full.size(); k++) {
            SCOPED_TRACE(std::string(text) + " cut to " + std::to_string(k));
            guarded_input in(bytes(full.begin(), full.begin() + static_cast<long>(k)));
            BIGNUM **empty = nullptr;
            int empty_count = 77;
            BIGNUM **given = tessera_bn_vector_new(k_entries);
            ASSERT_NE(given, nullptr);
            fill(given, preset, k_entries);
            int given_count = k_entries;
            if (k < full.size()) {
                EXPECT_EQ(tessera_read_bn_vector_bounded(in.data(), k, &empty, &empty_count, 0),
                          TESSERA_ERR_TOO_SMALL);
                EXPECT_EQ(empty, nullptr);
                EXPECT_EQ(empty_count, 77);
                EXPECT_EQ(tessera_read_bn_vector_bounded(in.data(), k, &given, &given_count, 0),
                          TESSERA_ERR_TOO_SMALL);
                // Entries that are complete in the cut input must not be stored either: the third
                // encoding cut to 7 bytes still contains its first two entries whole, yet all
                // three slots keep 99.
                EXPECT_TRUE(holds(given, preset, 0, k_entries));
            } else {
                EXPECT_EQ(tessera_read_bn_vector_bounded(in.data(), k, &empty, &empty_count, 0),
                          static_cast<int>(k));
                EXPECT_EQ(empty_count, k_entries);
                EXPECT_EQ(tessera_read_bn_vector_bounded(in.data(), k, &given, &given_count, 0),
                          static_cast<int>(k));
                for (int i = 0; i < k_entries; i++)
                    EXPECT_EQ(BN_cmp(given[i], empty[i]), 0) << "slot " << i;
            }
            // After a refusal this passes null with a count of 77, which is allowed: a null vector
            // is skipped whatever its count.
            tessera_bn_vector_free(empty, empty_count);
            tessera_bn_vector_free(given, given_count);
        }
    }
}

TEST(VectorReadBounded, CallerCountDecidesHowMuchInputIsNeeded) {
    // K says 1, the caller's two slots need two encodings.
    const bytes input = hex("00 01 00 01 05");
    guarded_input in(input);
    BIGNUM **v = tessera_bn_vector_new(2);
    int count = 2;
    EXPECT_EQ(tessera_read_bn_vector_bounded(in.data(), in.size(), &v, &count, 0),
              TESSERA_ERR_TOO_SMALL);
    // The first entry is complete in the input, but slot 0 must not receive its 5: two entries
    // need at least 2 + 3 + 2 = 7 bytes and only 5 are there.
    EXPECT_TRUE(BN_is_zero(v[0]));
    tessera_bn_vector_free(v, count);
}

// ---- Allocation and release -----------------------------------------------

TEST(VectorAllocation, NewGivesDistinctZeroNumbers) {
    // A vector without slots is still a real pointer, so null can be read as failure even for a
    // count of 0.
    BIGNUM **empty = tessera_bn_vector_new(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(tessera_bn_vector_free(empty, 0), TESSERA_OK);

    BIGNUM **v = tessera_bn_vector_new(3);
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(v[i], nullptr);
        EXPECT_TRUE(BN_is_zero(v[i]));
        // Compares with each earlier slot. A number shared by two slots would be freed twice on
        // release.
        for (int j = 0; j < i; j++)
            EXPECT_NE(v[i], v[j]);
    }
    EXPECT_EQ(tessera_bn_vector_free(v, 3), TESSERA_OK);
}

TEST(VectorAllocation, FailedNewReleasesWhatItMade) {
    ASSERT_TRUE(alloc_tracker::installed());
    alloc_tracker &tracker = alloc_tracker::get();
    test_support::prime_error_state();
    // Clears the location left by earlier tests, so the file name checked at the end comes from a
    // failure in this loop.
    clear_location();
    int failures = 0;
    for (long nth = 1;; nth++) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        const std::size_t live_before = tracker.live_count();
        BIGNUM **v = nullptr;
        const bool injected =
            test_support::with_failing_allocation(nth, [&] { v = tessera_bn_vector_new(4); });
        if (!injected) {
            ASSERT_NE(v, nullptr);
            tessera_bn_vector_free(v, 4);
            break;
        }
        failures++;
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(tracker.live_count(), live_before) << "leak";
    }
    // A lower bound, since a number may take more than one allocation. When the last number fails,
    // the array and the three numbers before it must all be released.
    EXPECT_GE(failures, 5) << "the array and four numbers";
    EXPECT_STREQ(tessera_err_file, "core/vector.cpp");
}

TEST(VectorAllocation, FreeSkipsEmptySlotsAndNullVector) {
    ASSERT_TRUE(alloc_tracker::installed());
    alloc_tracker &tracker = alloc_tracker::get();
    EXPECT_EQ(tessera_bn_vector_free(nullptr, 3), TESSERA_OK);

    const std::size_t live_before = tracker.live_count();
    BIGNUM **v = tessera_bn_vector_new(3);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(BN_set_word(v[2], 12345)); // a number with digits of its own
    BN_free(v[1]);
    // The slot must be emptied after its number is freed, or releasing the vector would free that
    // number again.
    v[1] = nullptr;
    EXPECT_EQ(tessera_bn_vector_free(v, 3), TESSERA_OK);
    EXPECT_EQ(tracker.live_count(), live_before) << "leak";
}

} // namespace

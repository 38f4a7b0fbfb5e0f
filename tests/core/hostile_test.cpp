// SPDX-License-Identifier: Apache-2.0
// The core's bounded readers on hostile bytes: null pointers, every
// truncation of a valid encoding, counts and lengths the input cannot hold.
// Each refusal returns its code, records a location, and leaves the caller's
// slot as it was.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "support/guarded_input.hpp"
#include "support/protocol_fixture.hpp"
#include "support/record.hpp"
#include "tessera.h"

namespace {

using namespace test_support;

// One bounded reader, run on |len| bytes at |in| into empty slots; it releases
// whatever it was given and reports whether the slots stayed empty.
struct reader_case {
    const char *name;
    // Returns the reader's own result, the bytes consumed or a negative code. The flag is separate
    // because a refusal must also be checked for what it did to the slots.
    int (*read)(const unsigned char *in, size_t len, bool *slot_untouched);
    // Must be one complete encoding with nothing after it, since the test expects a full read to
    // return exactly its size.
    bytes valid;
    // From this input length on, the reader may have filled its slot before
    // the encoding runs out (a vector whose count the input could hold).
    size_t may_fill_from;
};

int read_number(const unsigned char *in, size_t len, bool *untouched) {
    BIGNUM *x = nullptr;
    const int rc = tessera_read_bn_bounded(in, len, &x);
    *untouched = x == nullptr;
    // Freed whatever the result, so a number left behind by a failed read does not leak; BN_free
    // accepts null.
    BN_free(x);
    return rc;
}

int read_blob(const unsigned char *in, size_t len, bool *untouched) {
    unsigned char *buf = nullptr;
    // No real length is -1, so a reader that stored 0 before refusing is still noticed.
    int n = -1;
    const int rc = tessera_read_blob_bounded(in, len, &buf, &n);
    *untouched = buf == nullptr && n == -1;
    OPENSSL_free(buf);
    return rc;
}

int read_vector(const unsigned char *in, size_t len, bool *untouched) {
    BIGNUM **v = nullptr;
    int count = -1;
    const int rc = tessera_read_bn_vector_bounded(in, len, &v, &count, 1);
    *untouched = v == nullptr && count == -1;
    // After a refusal that left the slots alone, this passes null and -1, so the free function has
    // to accept both.
    tessera_bn_vector_free(v, count);
    return rc;
}

int read_bits(const unsigned char *in, size_t len, bool *untouched) {
    unsigned char *buf = nullptr;
    int n = -1;
    const int rc = tessera_read_bits_bounded(in, len, &buf, &n, 2);
    *untouched = buf == nullptr && n == -1;
    OPENSSL_free(buf);
    return rc;
}

bytes vector_of_two() {
    const protocol_fixture &f = fixture(768);
    // The two-byte count, high byte first. The request and signature appended below are encoded
    // numbers already, each with its own length.
    bytes v = {0, 2};
    v.insert(v.end(), f.request.begin(), f.request.end());
    v.insert(v.end(), f.signature.begin(), f.signature.end());
    return v;
}

// SIZE_MAX demands an untouched slot at every cut. The vector's limit is 6: two count bytes plus
// at least two length bytes for each of two numbers. Below that the count alone shows the input is
// too short; from there on, numbers may be read before the shortage appears.
std::vector<reader_case> reader_cases() {
    return {
        {"number", read_number, fixture(768).credential, SIZE_MAX},
        {"byte string", read_blob, {0, 0, 0, 3, 'a', 'b', 'c'}, SIZE_MAX},
        {"number vector", read_vector, vector_of_two(), 2 + 2 * 2},
        {"bit string", read_bits, {0, 9, 0xB1, 0x80}, SIZE_MAX},
    };
}

TEST(HostileCore, EveryTruncationIsRefusedAndAllocatesNothing) {
    for (const reader_case &c : reader_cases()) {
        bool untouched = false;
        // The whole encoding must be accepted first, otherwise the refusals below could have a
        // cause other than the cut.
        ASSERT_EQ(c.read(c.valid.data(), c.valid.size(), &untouched),
                  static_cast<int>(c.valid.size()))
            << c.name;
        for (size_t len = 0; len < c.valid.size(); len++) {
            // Exactly |len| bytes, so that a read past them is caught; never a
            // null pointer, also for no bytes.
            const guarded_input cut(c.valid, len);
            // Cleared for every cut, as a location left by the previous one would satisfy the
            // check below.
            clear_location();
            const int rc = c.read(cut.data(), len, &untouched);
            EXPECT_EQ(rc, TESSERA_ERR_TOO_SMALL) << c.name << " cut to " << len;
            if (len < c.may_fill_from) {
                EXPECT_TRUE(untouched) << c.name << " cut to " << len;
            }
            EXPECT_TRUE(location_recorded()) << c.name << " cut to " << len;
        }
    }
}

TEST(HostileCore, NullInputOrSlotIsRefused) {
    // Zeros form a valid empty number, byte string, vector and bit string, so the null argument is
    // the only reason to refuse.
    const unsigned char in[] = {0, 0, 0, 0};
    BIGNUM *x = nullptr;
    BIGNUM **v = nullptr;
    int count = 0;
    unsigned char *buf = nullptr;
    int len = 0;
    // The calls run while this array is being built and share the same slots, so the check after
    // the loop covers all of them together.
    struct {
        const char *name;
        int rc;
    } const cases[] = {
        {"number, no input", tessera_read_bn_bounded(nullptr, 2, &x)},
        {"number, no slot", tessera_read_bn_bounded(in, 2, nullptr)},
        {"byte string, no input", tessera_read_blob_bounded(nullptr, 4, &buf, &len)},
        {"byte string, no slot", tessera_read_blob_bounded(in, 4, nullptr, &len)},
        {"vector, no input", tessera_read_bn_vector_bounded(nullptr, 2, &v, &count, 0)},
        {"vector, no slot", tessera_read_bn_vector_bounded(in, 2, nullptr, &count, 0)},
        {"vector, no count", tessera_read_bn_vector_bounded(in, 2, &v, nullptr, 0)},
        {"bits, no input", tessera_read_bits_bounded(nullptr, 2, &buf, &len, 0)},
        {"bits, no slot", tessera_read_bits_bounded(in, 2, nullptr, &len, 0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, TESSERA_ERR_NULL) << c.name;
    EXPECT_TRUE(x == nullptr && v == nullptr && buf == nullptr);
}

TEST(HostileCore, CountsTheInputCannotHoldBuyNoAllocation) {
    // Counts are held against the bytes left: 3 numbers need at least 6 where 4 remain, and 65535
    // bits need 8192 where 1 remains. The two huge strings get TESSERA_ERR_TOO_LARGE instead, as
    // their length is refused for its size; with 4 prefix bytes added, neither total would fit the
    // int result.
    struct {
        const char *name;
        bytes in;
        int expected;
        int (*read)(const unsigned char *, size_t, bool *);
    } const cases[] = {
        {"vector of 65535 numbers in 2 bytes", {0xFF, 0xFF}, TESSERA_ERR_TOO_SMALL, read_vector},
        {"vector of 3 numbers in 4 bytes", {0, 3, 0, 0, 0, 0}, TESSERA_ERR_TOO_SMALL, read_vector},
        {"string of 2^31 - 1 bytes", {0x7F, 0xFF, 0xFF, 0xFF, 1}, TESSERA_ERR_TOO_LARGE, read_blob},
        {"string of 2^32 - 1 bytes", {0xFF, 0xFF, 0xFF, 0xFF}, TESSERA_ERR_TOO_LARGE, read_blob},
        {"string of 16 bytes in 3", {0, 0, 0, 16, 1, 2, 3}, TESSERA_ERR_TOO_SMALL, read_blob},
        {"65535 bits in 1 byte", {0xFF, 0xFF, 0}, TESSERA_ERR_TOO_SMALL, read_bits},
        {"number of 65535 bytes in 1", {0xFF, 0xFF, 7}, TESSERA_ERR_TOO_SMALL, read_number},
    };
    for (const auto &c : cases) {
        bool untouched = false;
        clear_location();
        EXPECT_EQ(c.read(c.in.data(), c.in.size(), &untouched), c.expected) << c.name;
        // This holds for the vector rows too, because their counts fail before any number is read.
        EXPECT_TRUE(untouched) << c.name;
        EXPECT_TRUE(location_recorded()) << c.name;
    }
}

TEST(HostileCore, RefusedReadLeavesAHeldNumberAlone) {
    const bytes &message = fixture(768).credential;
    BIGNUM *x = BN_new();
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(BN_set_word(x, 42), 1);
    // Keeps the address, so the test can tell a replaced number from one that was merely left with
    // the same value.
    BIGNUM *held = x;
    // Only the last byte is withheld, so the length prefix is intact and the shortage lies in the
    // magnitude.
    EXPECT_EQ(tessera_read_bn_bounded(message.data(), message.size() - 1, &x),
              TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(x, held);
    EXPECT_TRUE(BN_is_word(x, 42));
    BN_free(x);
}

} // namespace

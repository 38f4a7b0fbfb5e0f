// SPDX-License-Identifier: Apache-2.0
// The number and byte-string encodings and the output-buffer convention.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "support/alloc_tracker.hpp"
#include "support/bytes.hpp"
#include "support/guarded_input.hpp"
#include "support/numbers.hpp"
#include "support/record.hpp"
#include "tessera.h"

using test_support::alloc_tracker;
using test_support::bn_hex;
using test_support::bn_ptr;
using test_support::bytes;
using test_support::clear_location;
using test_support::guarded_input;
using test_support::hex;
using test_support::new_bn;
using test_support::to_hex;

namespace {

// ---- Number encoding ------------------------------------------------------

struct bn_write_case {
    const char *name;
    const char *value; // BN_hex2bn syntax; nullptr for an absent number
    const char *encoding;
};

// The length prefix counts magnitude bytes without leading zeros. 2^64 has 65 bits and so takes
// nine bytes, and ABCDE is padded to whole bytes as 0A BC DE.
const bn_write_case bn_write_cases[] = {
    {"zero", "0", "00 00"},
    {"absent number", nullptr, "00 00"},
    {"one", "1", "00 01 01"},
    {"one full byte", "FF", "00 01 FF"},
    {"256 needs two bytes", "100", "00 02 01 00"},
    {"negative writes its magnitude", "-5", "00 01 05"},
    {"2^64", "10000000000000000", "00 09 01 00 00 00 00 00 00 00 00"},
    {"odd nibble count", "ABCDE", "00 03 0A BC DE"},
};

TEST(NumberEncoding, WritesLayoutAndReadsBackMagnitude) {
    for (const bn_write_case &c : bn_write_cases) {
        SCOPED_TRACE(c.name);
        // An absent number leaves x empty, so the writer receives a null pointer and must encode
        // it as zero does.
        const bn_ptr x = c.value != nullptr ? bn_hex(c.value) : nullptr;
        const bytes expected = hex(c.encoding);
        unsigned char out[32];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(tessera_write_bn(out, x.get()), static_cast<int>(expected.size()));
        EXPECT_EQ(to_hex(out, expected.size()), to_hex(expected));
        EXPECT_EQ(out[expected.size()], 0xEE) << "wrote past the encoding";

        // The reader gets a copy of the expected bytes with an unreadable page behind it, so a
        // mistake in the writer cannot hide one in the reader and an overrun faults.
        guarded_input in(expected);
        BIGNUM *back = nullptr;
        ASSERT_EQ(tessera_read_bn(in.data(), &back), static_cast<int>(expected.size()));
        EXPECT_FALSE(BN_is_negative(back));
        if (!x) {
            EXPECT_TRUE(BN_is_zero(back));
        } else {
            // Compares magnitudes, because the sign is not encoded: -5 comes back as 5.
            EXPECT_EQ(BN_ucmp(back, x.get()), 0);
        }
        BN_free(back);
    }
}

TEST(NumberEncoding, WidestNumberFitsAndOneByteMoreIsRefused) {
    const bn_ptr widest = new_bn();
    // The prefix FF FF checked below makes the limit 65535 bytes. Bit 65535 * 8 - 1 = 524279 is
    // the top bit of such a number, so its first magnitude byte is 0x80.
    ASSERT_TRUE(BN_set_bit(widest.get(), TESSERA_BN_MAX_BYTES * 8 - 1));
    // Room for two bytes beyond the widest encoding, 65539 in all, so that even an encoding of the
    // too wide number, 2 + 65536 bytes, would stay inside the buffer and show up as a changed
    // prefix.
    std::vector<unsigned char> out(2 + TESSERA_BN_MAX_BYTES + 2, 0xEE);
    ASSERT_EQ(tessera_write_bn(out.data(), widest.get()), 2 + TESSERA_BN_MAX_BYTES);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x80);
    BIGNUM *back = nullptr;
    ASSERT_EQ(tessera_read_bn(out.data(), &back), 2 + TESSERA_BN_MAX_BYTES);
    EXPECT_EQ(BN_cmp(back, widest.get()), 0);
    BN_free(back);

    clear_location();
    const bn_ptr too_wide = new_bn();
    // One bit higher needs 65536 bytes, a length that the two prefix bytes cannot hold.
    ASSERT_TRUE(BN_set_bit(too_wide.get(), TESSERA_BN_MAX_BYTES * 8));
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(tessera_write_bn(out.data(), too_wide.get()), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_STREQ(tessera_err_file, "core/encode.cpp");
}

struct bn_read_case {
    const char *name;
    const char *input;
    const char *held; // value the slot holds before the read; nullptr: empty slot
    const char *value;
    int consumed;
};

// The reader accepts leading zeros that the writer would not produce, so 00 05 reads as 5. The
// rows with a held value check that neither old digits nor an old sign survive the read.
const bn_read_case bn_read_cases[] = {
    {"leading zero byte", "00 02 00 05", nullptr, "5", 4},
    {"zero", "00 00", nullptr, "0", 2},
    {"all-zero magnitude", "00 03 00 00 00", nullptr, "0", 5},
    {"stops at its own end", "00 01 07 AA BB", nullptr, "7", 3},
    {"into a held number", "00 02 01 00", "123456789ABCDEF0123", "100", 4},
    {"into a held negative number", "00 01 05", "-9", "5", 3},
    {"zero into a held negative number", "00 00", "-9", "0", 2},
    {"zero magnitude into a held negative number", "00 01 00", "-9", "0", 3},
};

TEST(NumberEncoding, ReadsValueIntoEmptyOrHeldSlot) {
    for (const bn_read_case &c : bn_read_cases) {
        SCOPED_TRACE(c.name);
        guarded_input in(hex(c.input));
        BIGNUM *slot = nullptr;
        if (c.held != nullptr) {
            ASSERT_NE(BN_hex2bn(&slot, c.held), 0);
        }
        // Remembers the address, since a read into a held number must fill that object and not
        // replace it with a new one.
        BIGNUM *const held = slot;
        const bn_ptr expected = bn_hex(c.value);

        ASSERT_EQ(tessera_read_bn(in.data(), &slot), c.consumed);
        ASSERT_NE(slot, nullptr);
        if (held != nullptr) {
            EXPECT_EQ(slot, held) << "a held number is reused";
        }
        // BN_cmp also compares signs: a "negative zero" does not equal zero.
        EXPECT_EQ(BN_cmp(slot, expected.get()), 0);
        EXPECT_FALSE(BN_is_negative(slot));
        BN_free(slot);
    }
}

TEST(NumberEncoding, NullArgumentsAreRefused) {
    const unsigned char in[2] = {0, 0};
    BIGNUM *x = nullptr;
    // A null number is valid and writes zero, so this error is due to the missing output.
    EXPECT_EQ(tessera_write_bn(nullptr, nullptr), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bn(nullptr, &x), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bn(in, nullptr), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bn_bounded(nullptr, 2, &x), TESSERA_ERR_NULL);
    EXPECT_EQ(x, nullptr);
}

// A failed conversion leaves the slot empty and the number it held released,
// whichever allocation fails.
TEST(NumberEncoding, FailedReadReleasesHeldNumber) {
    ASSERT_TRUE(alloc_tracker::installed());
    alloc_tracker &tracker = alloc_tracker::get();
    test_support::prime_error_state();
    clear_location();
    // A 16-byte magnitude, so that the conversion has to allocate storage for the digits even when
    // the slot already holds a fresh BIGNUM.
    const bytes input = hex("00 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    for (const bool held_number : {true, false}) {
        SCOPED_TRACE(held_number ? "slot holds a number" : "empty slot");
        int failures = 0;
        // Fails the first allocation, then the second, and so on. Once the call finishes with
        // fewer than nth allocations nothing is injected, the read succeeds and the loop ends, so
        // the number of allocations need not be known here.
        for (long nth = 1;; nth++) {
            BIGNUM *slot = held_number ? BN_new() : nullptr;
            BIGNUM *const held = slot;
            // Taken after the held number is created, so a correct failure ends one below this
            // count with a held number and level with it without one.
            const std::size_t live_before = tracker.live_count();
            int rc = 0;
            const bool injected = test_support::with_failing_allocation(
                nth, [&] { rc = tessera_read_bn(input.data(), &slot); });
            if (!injected) {
                ASSERT_EQ(rc, static_cast<int>(input.size()));
                BN_free(slot);
                break;
            }
            failures++;
            EXPECT_EQ(rc, TESSERA_ERR_MATH);
            EXPECT_EQ(slot, nullptr);
            if (held != nullptr) {
                EXPECT_FALSE(tracker.is_live(held)) << "held number not released";
            }
            EXPECT_EQ(tracker.live_count(), live_before - (held != nullptr ? 1 : 0));
        }
        // Without this the loop could end on its first pass with no failure path run, for instance
        // if the read allocated nothing.
        EXPECT_GT(failures, 0);
    }
    EXPECT_STREQ(tessera_err_file, "core/encode.cpp");
}

// ---- Byte-string encoding -------------------------------------------------

struct blob_case {
    const char *name;
    const char *data;
    const char *encoding;
};

const blob_case blob_cases[] = {
    {"abc", "61 62 63", "00 00 00 03 61 62 63"},
    {"empty", "", "00 00 00 00"},
    {"zero bytes inside", "00 FF 00", "00 00 00 03 00 FF 00"},
};

TEST(ByteStringEncoding, WritesLayoutAndReadsBack) {
    for (const blob_case &c : blob_cases) {
        SCOPED_TRACE(c.name);
        const bytes data = hex(c.data);
        const bytes expected = hex(c.encoding);
        const unsigned char dummy = 0;
        // data() of an empty vector may be null, and the writer refuses null even for length 0, so
        // the empty case points at a dummy byte.
        const unsigned char *src = data.empty() ? &dummy : data.data();
        std::vector<unsigned char> out(expected.size() + 1, 0xEE);
        ASSERT_EQ(tessera_write_blob(out.data(), src, static_cast<int>(data.size())),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(to_hex(out.data(), expected.size()), to_hex(expected));
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the encoding";

        guarded_input in(expected);
        unsigned char *buf = nullptr;
        int len = -1;
        ASSERT_EQ(tessera_read_blob(in.data(), &buf, &len), static_cast<int>(expected.size()));
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(len, static_cast<int>(data.size()));
        EXPECT_EQ(to_hex(buf, data.size()), to_hex(data));
        OPENSSL_free(buf);
    }
}

TEST(ByteStringEncoding, LengthTakesFourBigEndianBytes) {
    // 66051 bytes, a length whose four bytes 00 01 02 03 all differ, so a swapped or dropped byte
    // would show.
    bytes data(0x010203);
    for (std::size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> out(4 + data.size());
    ASSERT_EQ(tessera_write_blob(out.data(), data.data(), static_cast<int>(data.size())),
              static_cast<int>(out.size()));
    EXPECT_EQ(to_hex(out.data(), 4), "00 01 02 03");
    EXPECT_EQ(std::memcmp(out.data() + 4, data.data(), data.size()), 0);

    unsigned char *buf = nullptr;
    int len = 0;
    ASSERT_EQ(tessera_read_blob(out.data(), &buf, &len), static_cast<int>(out.size()));
    EXPECT_EQ(len, 0x010203);
    EXPECT_EQ(std::memcmp(buf, data.data(), data.size()), 0);
    OPENSSL_free(buf);
}

TEST(ByteStringEncoding, WriterRefusesBadArguments) {
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    const unsigned char data[1] = {1};
    EXPECT_EQ(tessera_write_blob(nullptr, data, 1), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_write_blob(out, nullptr, 0), TESSERA_ERR_NULL);
    // data has a single byte, so the refusals of a negative or huge length have to come before
    // anything is copied; out keeping its 0xEE bytes confirms that.
    EXPECT_EQ(tessera_write_blob(out, data, -1), TESSERA_ERR_TOO_SMALL);
    // 4 + INT_MAX cannot be reported as an int.
    EXPECT_EQ(tessera_write_blob(out, data, INT_MAX), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(to_hex(out, sizeof out), "EE EE EE EE EE EE EE EE");
}

// Stored lengths whose 4 + N does not fit in an int: nothing is copied and
// the caller's slot and length stay as they were.
struct blob_length_case {
    const char *name;
    const char *header;
};

// The first row is the smallest refused length: 2147483644 + 4 is one more than INT_MAX. The
// second would turn negative as a 32-bit int, and in the third 4 + N would wrap to 3 in 32-bit
// unsigned arithmetic.
const blob_length_case too_long_cases[] = {
    {"INT_MAX - 3", "7F FF FF FC"},
    {"2^31", "80 00 00 00"},
    {"2^32 - 1", "FF FF FF FF"},
};

TEST(ByteStringEncoding, ReaderRefusesLengthsBeyondIntRange) {
    for (const blob_length_case &c : too_long_cases) {
        SCOPED_TRACE(c.name);
        bytes input = hex(c.header);
        input.resize(input.size() + 16, 0x41);
        guarded_input in(input);

        unsigned char *empty = nullptr;
        int len = 77;
        EXPECT_EQ(tessera_read_blob(in.data(), &empty, &len), TESSERA_ERR_TOO_LARGE);
        EXPECT_EQ(empty, nullptr);
        EXPECT_EQ(len, 77);

        unsigned char mine[16];
        std::memset(mine, 0xEE, sizeof mine);
        unsigned char *buf = mine;
        // With no length there is no capacity check, so the range check is all that stops the copy
        // into a 16-byte buffer.
        EXPECT_EQ(tessera_read_blob(in.data(), &buf, nullptr), TESSERA_ERR_TOO_LARGE);
        EXPECT_EQ(buf, mine);
        EXPECT_EQ(mine[0], 0xEE);
    }
    // The largest length that is still accepted reaches the length check.
    const bytes largest = hex("7F FF FF FB 41 41");
    // 7F FF FF FB is INT_MAX - 4, so 4 + N is exactly INT_MAX and passes the range check. The
    // bounded reader then finds 6 bytes of input and answers TOO_SMALL, which tells the two checks
    // apart.
    guarded_input in(largest);
    unsigned char *buf = nullptr;
    EXPECT_EQ(tessera_read_blob_bounded(in.data(), in.size(), &buf, nullptr),
              TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(buf, nullptr);
}

// The output-buffer convention, carried out by tessera_read_blob on "abc".
struct convention_case {
    const char *name;
    // Whether the slot points at the caller's array or is null on entry, which asks the reader to
    // allocate.
    bool caller_buffer;
    bool give_len;
    int capacity; // the caller's *len before the call
    int result;
    int len_after;
    bool copied;
};

// For an empty slot the length is output, so the 99 is ignored and replaced by 3. For a caller
// buffer it is a capacity that is compared with 3 and left alone, whether or not the data fits.
// Rows without a length do not pass capacity on.
const convention_case convention_cases[] = {
    {"empty slot, len given: allocates N and reports it", false, true, 99, 7, 3, true},
    {"empty slot, no len: allocates N", false, false, 0, 7, 0, true},
    {"caller buffer, roomy: len keeps the capacity", true, true, 5, 7, 5, true},
    {"caller buffer, exact capacity", true, true, 3, 7, 3, true},
    {"caller buffer, one byte short", true, true, 2, TESSERA_ERR_TOO_SMALL, 2, false},
    {"caller buffer, zero capacity", true, true, 0, TESSERA_ERR_TOO_SMALL, 0, false},
    {"caller buffer, no len: no capacity check", true, false, 0, 7, 0, true},
};

TEST(OutputBufferConvention, ReadBlobFollowsEveryCase) {
    ASSERT_TRUE(alloc_tracker::installed());
    const bytes input = hex("00 00 00 03 61 62 63");
    for (const convention_case &c : convention_cases) {
        SCOPED_TRACE(c.name);
        // The last check expects no recorded file name after a success, so a name left by an
        // earlier refused row has to be cleared first.
        clear_location();
        guarded_input in(input);
        unsigned char mine[8];
        std::memset(mine, 0xEE, sizeof mine);
        unsigned char *buf = c.caller_buffer ? mine : nullptr;
        int len = c.capacity;

        const int rc = tessera_read_blob(in.data(), &buf, c.give_len ? &len : nullptr);
        EXPECT_EQ(rc, c.result);
        if (c.give_len) {
            EXPECT_EQ(len, c.len_after);
        }
        if (c.caller_buffer) {
            EXPECT_EQ(buf, mine);
            EXPECT_EQ(to_hex(mine, 3), c.copied ? "61 62 63" : "EE EE EE");
            EXPECT_EQ(to_hex(mine + 3, 5), "EE EE EE EE EE") << "wrote past N";
        } else {
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(alloc_tracker::get().size_of(buf), 3) << "not allocated at exact size";
            EXPECT_EQ(to_hex(buf, 3), "61 62 63");
            OPENSSL_free(buf);
        }
        if (c.result < 0) {
            EXPECT_STREQ(tessera_err_file, "core/buffer.cpp");
        } else {
            EXPECT_EQ(tessera_err_file, nullptr);
        }
    }
}

TEST(OutputBufferConvention, NullSlotIsRefused) {
    const bytes input = hex("00 00 00 03 61 62 63");
    int len = 5;
    EXPECT_EQ(tessera_read_blob(input.data(), nullptr, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(len, 5);
    unsigned char *buf = nullptr;
    EXPECT_EQ(tessera_read_blob(nullptr, &buf, &len), TESSERA_ERR_NULL);
    EXPECT_EQ(buf, nullptr);
}

// A null slot after a successful read would look like one that was not filled, so length 0 also
// gets a buffer, which the caller has to release.
TEST(OutputBufferConvention, EmptyStringStillYieldsABuffer) {
    const bytes input = hex("00 00 00 00");
    unsigned char *buf = nullptr;
    int len = 99;
    ASSERT_EQ(tessera_read_blob(input.data(), &buf, &len), 4);
    EXPECT_NE(buf, nullptr);
    EXPECT_EQ(len, 0);
    OPENSSL_free(buf);
}

// tessera_buffer_prepare takes the address of the length pointer. When that pointer is null it is
// redirected to the spare int, so code that runs afterwards can use len without testing it; here
// it ends up as &spare, holding 12.
TEST(OutputBufferConvention, PrepareRedirectsMissingLenToSpare) {
    unsigned char *buf = nullptr;
    int *len = nullptr;
    int spare = -1;
    ASSERT_EQ(tessera_buffer_prepare(&buf, &len, &spare, 12), TESSERA_OK);
    EXPECT_EQ(len, &spare);
    EXPECT_EQ(spare, 12);
    ASSERT_NE(buf, nullptr);
    OPENSSL_free(buf);

    // A given len stays the caller's.
    buf = nullptr;
    int mine = -1;
    len = &mine;
    spare = -1;
    ASSERT_EQ(tessera_buffer_prepare(&buf, &len, &spare, 0), TESSERA_OK);
    EXPECT_EQ(len, &mine);
    // A need of 0 is stored as the length and still yields a buffer, while spare keeps -1 because
    // it was not used.
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(spare, -1);
    EXPECT_NE(buf, nullptr);
    OPENSSL_free(buf);
}

TEST(OutputBufferConvention, PrepareRefusesBadArguments) {
    unsigned char *buf = nullptr;
    int *len = nullptr;
    int spare = 0;
    EXPECT_EQ(tessera_buffer_prepare(nullptr, &len, &spare, 1), TESSERA_ERR_NULL);
    // Here the address of the length pointer is missing, which is an error; a length pointer that
    // is itself null is allowed.
    EXPECT_EQ(tessera_buffer_prepare(&buf, nullptr, &spare, 1), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_buffer_prepare(&buf, &len, nullptr, 1), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_buffer_prepare(&buf, &len, &spare, -1), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(buf, nullptr) << "nothing allocated for a negative need";

    // A negative need is refused for a caller buffer as well. With len null there is no capacity
    // to compare against, so the need itself must be checked.
    unsigned char mine[4];
    buf = mine;
    len = nullptr;
    EXPECT_EQ(tessera_buffer_prepare(&buf, &len, &spare, -1), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(buf, mine);
}

TEST(OutputBufferConvention, FailedAllocationLeavesSlotEmpty) {
    ASSERT_TRUE(alloc_tracker::installed());
    clear_location();
    const bytes input = hex("00 00 00 03 61 62 63");
    unsigned char *buf = nullptr;
    int len = 55;
    int rc = 0;
    // The first allocation in this read is the output buffer, so failing it gives NOMEM, and the
    // slot and the length must still be as they were.
    ASSERT_TRUE(test_support::with_failing_allocation(
        1, [&] { rc = tessera_read_blob(input.data(), &buf, &len); }));
    EXPECT_EQ(rc, TESSERA_ERR_NOMEM);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 55);
    EXPECT_STREQ(tessera_err_file, "core/buffer.cpp");
}

// ---- Bounded readers ------------------------------------------------------

const char *const bn_encodings[] = {"00 00", "00 01 05", "00 03 01 02 03"};
const char *const blob_encodings[] = {"00 00 00 00", "00 00 00 01 7A", "00 00 00 03 61 62 63"};

// Every proper prefix of a valid encoding is refused with the slot untouched;
// the whole encoding is read. The prefix ends at an unreadable page.
TEST(BoundedReaders, NumberRefusesEveryTruncation) {
    for (const char *text : bn_encodings) {
        const bytes full = hex(text);
        for (std::size_t k = 0; k <= full.size(); k++) {
            SCOPED_TRACE(std::string(text) + " cut to " + std::to_string(k));
            guarded_input in(bytes(full.begin(), full.begin() + static_cast<long>(k)));
            BIGNUM *empty = nullptr;
            const bn_ptr held = bn_hex("-1234");
            // slot borrows the number that held owns. A successful read reuses it in place, so
            // held still frees it and slot is not freed.
            BIGNUM *slot = held.get();
            if (k < full.size()) {
                EXPECT_EQ(tessera_read_bn_bounded(in.data(), k, &empty), TESSERA_ERR_TOO_SMALL);
                EXPECT_EQ(empty, nullptr);
                EXPECT_EQ(tessera_read_bn_bounded(in.data(), k, &slot), TESSERA_ERR_TOO_SMALL);
                EXPECT_EQ(slot, held.get());
                EXPECT_EQ(BN_cmp(held.get(), bn_hex("-1234").get()), 0);
            } else {
                EXPECT_EQ(tessera_read_bn_bounded(in.data(), k, &empty), static_cast<int>(k));
                EXPECT_EQ(tessera_read_bn_bounded(in.data(), k, &slot), static_cast<int>(k));
                // Both reads must agree, which also shows that the held number lost its old digits
                // and its minus sign.
                EXPECT_EQ(BN_cmp(empty, held.get()), 0);
                BN_free(empty);
            }
        }
    }
}

TEST(BoundedReaders, ByteStringRefusesEveryTruncation) {
    for (const char *text : blob_encodings) {
        const bytes full = hex(text);
        for (std::size_t k = 0; k <= full.size(); k++) {
            SCOPED_TRACE(std::string(text) + " cut to " + std::to_string(k));
            guarded_input in(bytes(full.begin(), full.begin() + static_cast<long>(k)));
            unsigned char *empty = nullptr;
            int len = 77;
            // Four bytes are enough for the longest data listed, three bytes, which matters
            // because the reads into this array pass no capacity.
            unsigned char mine[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            unsigned char *given = mine;
            if (k < full.size()) {
                EXPECT_EQ(tessera_read_blob_bounded(in.data(), k, &empty, &len),
                          TESSERA_ERR_TOO_SMALL);
                EXPECT_EQ(empty, nullptr);
                EXPECT_EQ(len, 77);
                EXPECT_EQ(tessera_read_blob_bounded(in.data(), k, &given, nullptr),
                          TESSERA_ERR_TOO_SMALL);
                EXPECT_EQ(to_hex(mine, 4), "EE EE EE EE");
            } else {
                EXPECT_EQ(tessera_read_blob_bounded(in.data(), k, &empty, &len),
                          static_cast<int>(k));
                EXPECT_EQ(len, static_cast<int>(k) - 4);
                OPENSSL_free(empty);
                EXPECT_EQ(tessera_read_blob_bounded(in.data(), k, &given, nullptr),
                          static_cast<int>(k));
                EXPECT_EQ(to_hex(mine, k - 4), to_hex(full.data() + 4, k - 4));
            }
        }
    }
}

TEST(BoundedReaders, ReadOnlyTheirOwnEncodingFromLongerInput) {
    const bytes input = hex("00 01 09 00 00 00 02 41 42 FF FF");
    BIGNUM *x = nullptr;
    // The number takes 2 + 1 = 3 bytes, which is where the byte string begins. That takes 4 + 2 =
    // 6 and leaves the final FF FF unread, so a return value can serve as the offset of the next
    // item.
    ASSERT_EQ(tessera_read_bn_bounded(input.data(), input.size(), &x), 3);
    EXPECT_TRUE(BN_is_word(x, 9));
    BN_free(x);
    unsigned char *buf = nullptr;
    ASSERT_EQ(tessera_read_blob_bounded(input.data() + 3, input.size() - 3, &buf, nullptr), 6);
    EXPECT_EQ(to_hex(buf, 2), "41 42");
    OPENSSL_free(buf);
}

} // namespace

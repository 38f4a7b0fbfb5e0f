// SPDX-License-Identifier: Apache-2.0
// Bit strings: one byte per bit in memory, eight bits per byte on the wire.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Checks tessera_write_bits and tessera_read_bits against fixed encodings, a two-byte big-endian
// bit count followed by the bits packed from the top of each byte. Tables drive the layout tests
// in both directions, and the others cover argument checks, buffers owned by the caller, round
// trips and truncated input. Buffers filled with 0xEE beforehand reveal stray writes, and what the
// reader allocates is released with OPENSSL_free.
struct write_case {
    const char *name;
    const char *entries;
    int count;
    int start;
    const char *encoding;
};

// Bits come from entries start to count - 1, so count is an end index and not a length. Start 3
// with count 12 gives 9 bits: 10110001 fills B1 and the ninth bit becomes 80, with the unused low
// bits zero.
const write_case write_cases[] = {
    {"nine bits", "01 00 01 01 00 00 00 01 01", 9, 0, "00 09 B1 80"},
    {"eight ones", "01 01 01 01 01 01 01 01", 8, 0, "00 08 FF"},
    {"any non-zero byte is a 1", "02 FF 80 01 00 00 00 00", 8, 0, "00 08 F0"},
    {"one bit", "01", 1, 0, "00 01 80"},
    {"seven bits", "01 01 01 01 01 01 01", 7, 0, "00 07 FE"},
    {"sixteen bits", "01 00 01 00 01 00 01 00 00 01 00 01 00 01 00 01", 16, 0, "00 10 AA 55"},
    {"range from start 3", "01 01 01 01 00 01 01 00 00 00 01 01", 12, 3, "00 09 B1 80"},
    {"start at count", "01 01", 2, 2, "00 00"},
    {"start beyond count", "01 01", 2, 5, "00 00"},
    {"no entries", "00", 0, 0, "00 00"},
};

TEST(BitsWrite, PacksFirstBitIntoMostSignificant) {
    for (const write_case &c : write_cases) {
        SCOPED_TRACE(c.name);
        const bytes entries = hex(c.entries);
        const bytes expected = hex(c.encoding);
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(tessera_write_bits(out, entries.data(), c.count, c.start),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(to_hex(out, expected.size()), to_hex(expected));
        EXPECT_EQ(out[expected.size()], 0xEE) << "wrote past the encoding";
    }
}

TEST(BitsWrite, RefusesBadArgumentsAndTooManyEntries) {
    const bytes entries(TESSERA_MAX_ENTRIES + 1, 1);
    const int all = static_cast<int>(entries.size());
    // For 65536 entries this is 2 + 8192 + 1 = 8195 bytes: the count, the bits and one guard byte
    // at index 8194.
    std::vector<unsigned char> out(2 + (entries.size() + 7) / 8 + 1, 0xEE);
    EXPECT_EQ(tessera_write_bits(nullptr, entries.data(), 1, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_write_bits(out.data(), nullptr, 1, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_write_bits(out.data(), entries.data(), 1, -1), TESSERA_ERR_TOO_SMALL);
    // 65536 bits are one more than the two-byte count can state; the later call from start 1 drops
    // one entry and fits.
    EXPECT_EQ(tessera_write_bits(out.data(), entries.data(), all, 0), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(to_hex(out.data(), 2), "EE EE") << "nothing written";

    // 65535 bits: the last byte carries seven of them.
    const int written = tessera_write_bits(out.data(), entries.data(), all, 1);
    ASSERT_EQ(written, 2 + 8192);
    EXPECT_EQ(to_hex(out.data(), 3), "FF FF FF");
    EXPECT_EQ(out[8193], 0xFE);
    EXPECT_EQ(out[8194], 0xEE);

    unsigned char *back = nullptr;
    int len = 0;
    ASSERT_EQ(tessera_read_bits(out.data(), &back, &len, 0), written);
    EXPECT_EQ(len, TESSERA_MAX_ENTRIES);
    EXPECT_EQ(std::memcmp(back, entries.data(), TESSERA_MAX_ENTRIES), 0);
    OPENSSL_free(back);
}

struct read_case {
    const char *name;
    const char *input;
    const char *bits;
    int consumed;
};

// consumed is two bytes of count plus the bits rounded up to bytes. Nine bits take 2 + 2 = 4, and
// three bits take 3 even when more input follows.
const read_case read_cases[] = {
    {"nine bits", "00 09 B1 80", "01 00 01 01 00 00 00 01 01", 4},
    {"low bits of the last byte are ignored", "00 09 B1 7F", "01 00 01 01 00 00 00 01 00", 4},
    {"eight ones", "00 08 FF", "01 01 01 01 01 01 01 01", 3},
    {"empty", "00 00", "", 2},
    {"stops at its own end", "00 03 A0 FF FF", "01 00 01", 3},
};

// Read at start 0 and start 3 into an empty slot: the buffer has start + B
// bytes and holds exactly 0 or 1 from start on.
TEST(BitsRead, UnpacksIntoAllocatedBuffer) {
    ASSERT_TRUE(alloc_tracker::installed());
    for (const read_case &c : read_cases) {
        for (const int start : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " at start " + std::to_string(start));
            // The input ends at an unreadable page, so reading past it faults.
            guarded_input in(hex(c.input));
            const bytes expected = hex(c.bits);
            // len reports the whole buffer, start included: nine bits at start 3 need 12 bytes.
            // The bytes below start are not compared, since nothing here fixes their content.
            const int need = start + static_cast<int>(expected.size());
            unsigned char *buf = nullptr;
            int len = -1;
            ASSERT_EQ(tessera_read_bits(in.data(), &buf, &len, start), c.consumed);
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(len, need);
            if (need > 0) {
                EXPECT_EQ(alloc_tracker::get().size_of(buf), need);
            }
            EXPECT_EQ(to_hex(buf + start, expected.size()), to_hex(expected));
            OPENSSL_free(buf);
        }
    }
}

TEST(BitsRead, CallerBufferKeepsEntriesOutsideTheRange) {
    const bytes input = hex("00 09 B1 80");
    unsigned char mine[16];
    std::memset(mine, 0xEE, sizeof mine);
    unsigned char *buf = mine;
    int len = sizeof mine;
    // Nine bits at start 2 fill indexes 2 to 10, so 11 of the 16 bytes are needed and both ends
    // keep 0xEE.
    ASSERT_EQ(tessera_read_bits(input.data(), &buf, &len, 2), 4);
    EXPECT_EQ(buf, mine);
    EXPECT_EQ(len, 16) << "capacity is left as given";
    EXPECT_EQ(to_hex(mine, 16), "EE EE 01 00 01 01 00 00 00 01 01 EE EE EE EE EE");

    // Without a capacity there is no check.
    std::memset(mine, 0xEE, sizeof mine);
    ASSERT_EQ(tessera_read_bits(input.data(), &buf, nullptr, 0), 4);
    EXPECT_EQ(to_hex(mine, 10), "01 00 01 01 00 00 00 01 01 EE");
}

TEST(BitsRead, ShortCallerBufferIsLeftUntouched) {
    // Clears the recorded location so that the file name checked at the end can come only from
    // this call.
    clear_location();
    const bytes input = hex("00 09 B1 80");
    unsigned char mine[10];
    std::memset(mine, 0xEE, sizeof mine);
    unsigned char *buf = mine;
    int len = 10; // start 2 + 9 bits need 11
    EXPECT_EQ(tessera_read_bits(input.data(), &buf, &len, 2), TESSERA_ERR_TOO_SMALL);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(to_hex(mine, 10), "EE EE EE EE EE EE EE EE EE EE");
    EXPECT_STREQ(tessera_err_file, "core/buffer.cpp");
}

TEST(BitsRead, RefusesBadArguments) {
    const bytes input = hex("00 01 80");
    unsigned char *buf = nullptr;
    int len = 77;
    // Bad arguments are refused before the slot or the length is written, as the last two checks
    // confirm: buf stays null and len stays 77.
    EXPECT_EQ(tessera_read_bits(nullptr, &buf, &len, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bits(input.data(), nullptr, &len, 0), TESSERA_ERR_NULL);
    EXPECT_EQ(tessera_read_bits(input.data(), &buf, &len, -1), TESSERA_ERR_TOO_SMALL);
    // start + B does not fit in an int.
    EXPECT_EQ(tessera_read_bits(input.data(), &buf, &len, INT_MAX), TESSERA_ERR_TOO_LARGE);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 77);
}

// Every length across several byte boundaries, from two starts, survives a
// write and a read.
TEST(BitsRoundTrip, EveryLengthUpToFortyBits) {
    bytes entries(48);
    // Mixes zeros with many non-zero values so that the reader's 0 or 1 differs from the entry:
    // entry 11 gives 407 + 3 = 410, a multiple of 5, and becomes 0, while entry 10 stays 10 and
    // reads back as 1.
    for (std::size_t i = 0; i < entries.size(); i++)
        entries[i] = static_cast<unsigned char>((i * 37 + i / 3) % 5 == 0 ? 0 : i);
    for (const int start : {0, 5}) {
        for (int bits = 0; bits <= 40; bits++) {
            SCOPED_TRACE(std::to_string(bits) + " bits from " + std::to_string(start));
            unsigned char out[8];
            const int written = tessera_write_bits(out, entries.data(), start + bits, start);
            // Rounds up to whole bytes: 0 bits give 2, 8 give 3 and 9 give 4. The longest, 40
            // bits, takes 7 of the 8 bytes in out.
            ASSERT_EQ(written, 2 + (bits + 7) / 8);
            unsigned char *back = nullptr;
            int len = 0;
            ASSERT_EQ(tessera_read_bits(out, &back, &len, start), written);
            ASSERT_EQ(len, start + bits);
            for (int i = start; i < start + bits; i++)
                EXPECT_EQ(back[i], entries[static_cast<std::size_t>(i)] != 0 ? 1 : 0) << i;
            OPENSSL_free(back);
        }
    }
}

const char *const bit_encodings[] = {"00 00", "00 01 80", "00 09 B1 80", "00 10 AA 55"};

// Every proper prefix is refused before a buffer is prepared.
TEST(BitsReadBounded, RefusesEveryTruncationUntouched) {
    for (const char *text : bit_encodings) {
        const bytes full = hex(text);
        // k equal to full.size() is the control: the whole encoding must be accepted, or refusing
        // the shorter ones would prove nothing.
        for (std::size_t k = 0; k <= full.size(); k++) {
            SCOPED_TRACE(std::string(text) + " cut to " + std::to_string(k));
            guarded_input in(bytes(full.begin(), full.begin() + static_cast<long>(k)));
            unsigned char *empty = nullptr;
            int len = 77;
            unsigned char mine[16];
            std::memset(mine, 0xEE, sizeof mine);
            unsigned char *given = mine;
            if (k < full.size()) {
                EXPECT_EQ(tessera_read_bits_bounded(in.data(), k, &empty, &len, 0),
                          TESSERA_ERR_TOO_SMALL);
                EXPECT_EQ(empty, nullptr);
                EXPECT_EQ(len, 77);
                // Without a length there is no capacity check, so this refusal can come only from
                // the input bound.
                EXPECT_EQ(tessera_read_bits_bounded(in.data(), k, &given, nullptr, 0),
                          TESSERA_ERR_TOO_SMALL);
                EXPECT_EQ(mine[0], 0xEE);
            } else {
                EXPECT_EQ(tessera_read_bits_bounded(in.data(), k, &empty, &len, 0),
                          static_cast<int>(k));
                // The second byte is the low half of the count and equals it here because the
                // listed encodings have a zero first byte; 00 10 AA 55 gives 16.
                EXPECT_EQ(len, full[1]);
                OPENSSL_free(empty);
            }
        }
    }
}

} // namespace

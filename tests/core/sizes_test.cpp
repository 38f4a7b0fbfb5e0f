// SPDX-License-Identifier: Apache-2.0
// Every size the core computes, at the limits of an int: the largest size that
// fits is returned, one byte more is refused with TESSERA_ERR_TOO_LARGE before
// anything is allocated or written. The asan preset runs this under
// UndefinedBehaviorSanitizer, which stops on any signed overflow on the way.
#include <climits>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "support/numbers.hpp"
#include "support/record.hpp"
#include "tessera.h"

namespace {

using namespace test_support;

constexpr int count_bytes = 2;
constexpr int widest = TESSERA_BN_MAX_BYTES;
// Slots of widest numbers whose encoding still fits an int: 2 + 32767 *
// (2 + 65535) = 2147450881, 32766 bytes below INT_MAX.
constexpr int widest_slots_that_fit = 32767;
constexpr int room_left = INT_MAX - (count_bytes + widest_slots_that_fit * (count_bytes + widest));
// Empty slots (without a vector) whose encoding still fits: 2 + 2 * that.
constexpr int empty_slots_that_fit = (INT_MAX - count_bytes) / count_bytes;

// A number of exactly |bytes| magnitude bytes, kept for the process.
BIGNUM *number_of_bytes(int bytes) {
    static std::vector<bn_ptr> kept;
    bn_ptr x = new_bn();
    if (BN_set_bit(x.get(), 8 * bytes - 1) != 1)
        return nullptr;
    kept.push_back(std::move(x));
    return kept.back().get();
}

// |slots| slots of the widest number, then one of |last| bytes when |last| is
// positive. The slots share one number: the encoding is large, the memory not.
std::vector<BIGNUM *> widest_slots(int slots, int last) {
    static BIGNUM *const wide = number_of_bytes(widest);
    std::vector<BIGNUM *> v(static_cast<std::size_t>(slots), wide);
    if (last > 0)
        v.push_back(number_of_bytes(last));
    return v;
}

int vector_size(std::vector<BIGNUM *> v) {
    return tessera_bn_vector_size(v.data(), static_cast<int>(v.size()), 0);
}

// The writer refuses before writing: its two output bytes stay as they were.
int write_vector(std::vector<BIGNUM *> v) {
    unsigned char out[count_bytes] = {0xEE, 0xEE};
    const int rc = tessera_write_bn_vector(out, v.data(), static_cast<int>(v.size()), 0);
    return out[0] == 0xEE && out[1] == 0xEE ? rc : 0;
}

// Reads the bit string 00 09 FF 80 at |start| into a one-byte caller buffer.
int read_nine_bits_at(int start) {
    static const unsigned char in[] = {0x00, 0x09, 0xFF, 0x80};
    unsigned char one = 0;
    unsigned char *buf = &one;
    int len = 1;
    return tessera_read_bits_bounded(in, sizeof in, &buf, &len, start);
}

// Reads a vector of two zero numbers at |start| into an empty slot.
int read_two_numbers_at(int start) {
    static const unsigned char in[] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
    BIGNUM **v = nullptr;
    int count = 0;
    const int rc = tessera_read_bn_vector_bounded(in, sizeof in, &v, &count, start);
    tessera_bn_vector_free(v, count);
    return rc;
}

int prepare(int need) {
    unsigned char one = 0;
    unsigned char *buf = &one;
    int capacity = 1;
    int *len = &capacity;
    int spare = 0;
    return tessera_buffer_prepare(&buf, &len, &spare, need);
}

struct size_case {
    const char *name;
    int (*call)();
    int expected;
};

const size_case size_cases[] = {
    {"vector size of INT_MAX empty slots",
     [] { return tessera_bn_vector_size(nullptr, INT_MAX, 0); }, TESSERA_ERR_TOO_LARGE},
    {"vector size of the most empty slots that fit",
     [] { return tessera_bn_vector_size(nullptr, INT_MAX, INT_MAX - empty_slots_that_fit); },
     count_bytes + count_bytes *empty_slots_that_fit},
    {"vector size of one empty slot more",
     [] { return tessera_bn_vector_size(nullptr, INT_MAX, INT_MAX - empty_slots_that_fit - 1); },
     TESSERA_ERR_TOO_LARGE},
    {"vector size of the most widest numbers that fit",
     [] { return vector_size(widest_slots(widest_slots_that_fit, 0)); }, INT_MAX - room_left},
    {"vector size of one widest number more",
     [] { return vector_size(widest_slots(widest_slots_that_fit + 1, 0)); }, TESSERA_ERR_TOO_LARGE},
    {"vector size of exactly INT_MAX bytes",
     [] { return vector_size(widest_slots(widest_slots_that_fit, room_left - count_bytes)); },
     INT_MAX},
    {"vector size of INT_MAX + 1 bytes",
     [] { return vector_size(widest_slots(widest_slots_that_fit, room_left - count_bytes + 1)); },
     TESSERA_ERR_TOO_LARGE},
    {"vector writer on INT_MAX + 1 bytes",
     [] { return write_vector(widest_slots(widest_slots_that_fit, room_left - count_bytes + 1)); },
     TESSERA_ERR_TOO_LARGE},
    {"vector reader whose count would pass INT_MAX",
     [] { return read_two_numbers_at(INT_MAX - 1); }, TESSERA_ERR_TOO_LARGE},
    {"bit reader whose need would pass INT_MAX", [] { return read_nine_bits_at(INT_MAX - 8); },
     TESSERA_ERR_TOO_LARGE},
    {"bit reader whose need is INT_MAX", [] { return read_nine_bits_at(INT_MAX - 9); },
     TESSERA_ERR_TOO_SMALL},
    {"buffer of INT_MAX bytes in a smaller caller buffer", [] { return prepare(INT_MAX); },
     TESSERA_ERR_TOO_SMALL},
    {"byte string of INT_MAX - 3 bytes",
     [] {
         unsigned char out[4];
         const unsigned char data = 0;
         return tessera_write_blob(out, &data, INT_MAX - 3);
     },
     TESSERA_ERR_TOO_LARGE},
};

TEST(SizeLimits, LargestSizesFitAndOneMoreIsRefused) {
    for (const size_case &c : size_cases) {
        SCOPED_TRACE(c.name);
        clear_location();
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(c.expected < 0, location_recorded());
    }
}

} // namespace

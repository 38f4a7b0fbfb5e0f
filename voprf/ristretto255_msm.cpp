// SPDX-License-Identifier: Apache-2.0
// Sums of public multiples on ristretto255 (the composites of a batch and a
// proof's check), over libdecaf's additions and doublings of decoded
// points: libdecaf has no multi-scalar multiplication of its own. Straus's
// method: each term's scalar in signed odd digits of one window, each point
// with a table of its odd multiples, and a single doubling chain for all of
// them.
#include <cstdint>
#include <cstring>

#include "ristretto255.hpp"
#include "tessera_impl.hpp"

namespace voprf_internal {
namespace {

// Digits are odd and below 2^(window - 1) in magnitude: a point's table
// holds its multiples 1, 3, ..., 2^(window - 1) - 1.
constexpr unsigned window = 5;
constexpr unsigned table_len = 1u << (window - 2);
constexpr std::size_t scalar_bytes = DECAF_255_SCALAR_BYTES;
// A scalar below the order has 253 bits; its digits run one further.
constexpr std::size_t digit_count = scalar_bytes * 8;
constexpr std::size_t limb_bits = 64;
constexpr std::size_t limb_count = scalar_bytes * 8 / limb_bits;
// The terms one pass holds tables for: a longer sum is added up from
// passes, so that its memory stays bounded (a chain of doublings per pass
// costs little beside this many terms' additions).
constexpr std::size_t chunk_terms = 128;

// The signed odd digits of the little-endian scalar |in| (below 2^255), at
// most one in every |window| positions non-zero. Returns the position of
// the highest non-zero digit plus one (0 for a zero scalar).
std::size_t signed_digits(const unsigned char *in, signed char *digits) {
    std::uint64_t limbs[limb_count + 1] = {};
    for (std::size_t i = 0; i < scalar_bytes; i++)
        limbs[i / 8] |= static_cast<std::uint64_t>(in[i]) << (8 * (i % 8));
    constexpr std::uint64_t width = 1u << window;
    constexpr std::uint64_t mask = width - 1;
    std::memset(digits, 0, digit_count);
    std::size_t top = 0;
    std::uint64_t carry = 0;
    for (std::size_t pos = 0; pos < digit_count;) {
        const std::size_t at = pos / limb_bits, bit = pos % limb_bits;
        std::uint64_t bits = limbs[at] >> bit;
        if (bit + window > limb_bits)
            bits |= limbs[at + 1] << (limb_bits - bit);
        const std::uint64_t value = carry + (bits & mask);
        if ((value & 1) == 0) {
            // An even window: shift by one, the carry stays.
            pos++;
            continue;
        }
        if (value < width / 2) {
            carry = 0;
            digits[pos] = static_cast<signed char>(value);
        } else {
            carry = 1;
            digits[pos] =
                static_cast<signed char>(static_cast<int>(value) - static_cast<int>(width));
        }
        top = pos + 1;
        pos += window;
    }
    return top;
}

// Tables and digits of up to chunk_terms terms, in memory of the
// dependency's allocator.
class pass_memory {
  public:
    pass_memory() = default;
    pass_memory(const pass_memory &) = delete;
    pass_memory &operator=(const pass_memory &) = delete;
    ~pass_memory() {
        aligned_free(tables_, tables_size_);
        OPENSSL_free(digits_);
    }
    bool allocate(std::size_t terms) {
        tables_size_ = terms * table_len * sizeof(ristretto_point);
        tables_ =
            static_cast<ristretto_point *>(aligned_zalloc(tables_size_, alignof(ristretto_point)));
        digits_ = static_cast<signed char *>(OPENSSL_malloc(terms * digit_count));
        return tables_ != nullptr && digits_ != nullptr;
    }
    ristretto_point *table(std::size_t term) {
        return tables_ + term * table_len;
    }
    signed char *digits(std::size_t term) {
        return digits_ + term * digit_count;
    }

  private:
    ristretto_point *tables_ = nullptr;
    std::size_t tables_size_ = 0;
    signed char *digits_ = nullptr;
};

// The odd multiples of |p| into |table|.
void odd_multiples(const decaf_255_point_s *p, ristretto_point *table) {
    decaf_255_point_t twice;
    decaf_255_point_double(twice, p);
    decaf_255_point_copy(table[0].p, p);
    for (unsigned i = 1; i < table_len; i++)
        decaf_255_point_add(table[i].p, table[i - 1].p, twice);
}

// The sum of |n| terms (n <= chunk_terms) added to |sum|.
void one_pass(const ristretto_term *terms, std::size_t n, pass_memory &memory,
              decaf_255_point_t sum) {
    std::size_t top = 0;
    for (std::size_t i = 0; i < n; i++) {
        const std::size_t term_top = signed_digits(terms[i].scalar, memory.digits(i));
        if (term_top == 0)
            continue;
        odd_multiples(terms[i].point, memory.table(i));
        if (term_top > top)
            top = term_top;
    }
    decaf_255_point_t acc;
    decaf_255_point_copy(acc, decaf_255_point_identity);
    for (std::size_t pos = top; pos-- > 0;) {
        decaf_255_point_double(acc, acc);
        for (std::size_t i = 0; i < n; i++) {
            const int digit = memory.digits(i)[pos];
            if (digit > 0)
                decaf_255_point_add(acc, acc, memory.table(i)[digit / 2].p);
            else if (digit < 0)
                decaf_255_point_sub(acc, acc, memory.table(i)[-digit / 2].p);
        }
    }
    decaf_255_point_add(sum, sum, acc);
}

// Yao's method over fixed windows: each scalar in signed digits of base
// 2^radix_bits, each point's multiples by the powers of that base made once
// for every sum over it, each sum gathered in buckets by digit.
constexpr unsigned radix_bits = 5;
constexpr int radix = 1 << radix_bits;
constexpr int bucket_count = radix / 2;
// 253 bits in windows of five, and a last digit for the carry.
constexpr std::size_t radix_digits = (253 + radix_bits - 1) / radix_bits + 1;

// The little-endian |in| (below 2^253) in digits of [-radix/2, radix/2).
void radix_digits_of(const unsigned char *in, signed char *digits) {
    std::uint64_t limbs[limb_count + 1] = {};
    for (std::size_t i = 0; i < scalar_bytes; i++)
        limbs[i / 8] |= static_cast<std::uint64_t>(in[i]) << (8 * (i % 8));
    int carry = 0;
    for (std::size_t j = 0; j < radix_digits; j++) {
        const std::size_t pos = j * radix_bits, at = pos / limb_bits, bit = pos % limb_bits;
        std::uint64_t bits = limbs[at] >> bit;
        if (bit + radix_bits > limb_bits)
            bits |= limbs[at + 1] << (limb_bits - bit);
        int value = static_cast<int>(bits & (radix - 1)) + carry;
        carry = value >= radix / 2 ? 1 : 0;
        value -= carry * radix;
        digits[j] = static_cast<signed char>(value);
    }
}

// sum = sum + p, where an empty sum is the identity not yet written.
void accumulate(decaf_255_point_s *sum, bool *empty, const decaf_255_point_s *p, bool negate) {
    if (*empty) {
        if (negate)
            decaf_255_point_negate(sum, p);
        else
            decaf_255_point_copy(sum, p);
        *empty = false;
    } else if (negate) {
        decaf_255_point_sub(sum, sum, p);
    } else {
        decaf_255_point_add(sum, sum, p);
    }
}

} // namespace

int ristretto255_shared_sums(const unsigned char *const *scalars,
                             const decaf_255_point_s *const *points, std::size_t n,
                             decaf_255_point_s *const *out, std::size_t outputs) {
    const std::size_t powers_size = n * radix_digits * sizeof(ristretto_point);
    auto *powers =
        static_cast<ristretto_point *>(aligned_zalloc(powers_size, alignof(ristretto_point)));
    if (powers == nullptr)
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (std::size_t i = 0; i < n; i++) {
        ristretto_point *row = powers + i * radix_digits;
        decaf_255_point_copy(row[0].p, points[i]);
        for (std::size_t j = 1; j < radix_digits; j++) {
            decaf_255_point_double(row[j].p, row[j - 1].p);
            for (unsigned d = 1; d < radix_bits; d++)
                decaf_255_point_double(row[j].p, row[j].p);
        }
    }
    signed char digits[radix_digits];
    ristretto_point buckets[bucket_count];
    for (std::size_t o = 0; o < outputs; o++) {
        bool empty[bucket_count];
        for (bool &e : empty)
            e = true;
        for (std::size_t i = 0; i < n; i++) {
            radix_digits_of(scalars[o * n + i], digits);
            for (std::size_t j = 0; j < radix_digits; j++) {
                const int d = digits[j];
                if (d == 0)
                    continue;
                const int at = (d > 0 ? d : -d) - 1;
                accumulate(buckets[at].p, &empty[at], powers[i * radix_digits + j].p, d < 0);
            }
        }
        // The sum of v * bucket[v]: each bucket joins a running sum from the
        // highest down, and the total adds the running sum at every step.
        decaf_255_point_t running;
        bool running_empty = true, total_empty = true;
        for (int v = bucket_count; v-- > 0;) {
            if (!empty[v])
                accumulate(running, &running_empty, buckets[v].p, false);
            if (!running_empty)
                accumulate(out[o], &total_empty, running, false);
        }
        if (total_empty)
            decaf_255_point_copy(out[o], decaf_255_point_identity);
    }
    aligned_free(powers, powers_size);
    return TESSERA_OK;
}

int ristretto255_multi_mul(const ristretto_term *terms, std::size_t n, decaf_255_point_t out) {
    decaf_255_point_copy(out, decaf_255_point_identity);
    if (n == 0)
        return TESSERA_OK;
    pass_memory memory;
    if (!memory.allocate(n < chunk_terms ? n : chunk_terms))
        return TESSERA_FAIL(TESSERA_ERR_NOMEM);
    for (std::size_t at = 0; at < n; at += chunk_terms)
        one_pass(terms + at, n - at < chunk_terms ? n - at : chunk_terms, memory, out);
    return TESSERA_OK;
}

} // namespace voprf_internal

// SPDX-License-Identifier: Apache-2.0
// The verbose trace of the protocol operations, on standard output. Numbers
// are printed as BN_print_fp prints them (upper-case hexadecimal, no leading
// zeros, "0" for zero, "-" first when negative), but without the stream object
// BN_print_fp allocates: a trace line must not be able to fail, or lose its
// number, when memory runs out.
#include <cstdio>

#include <openssl/bn.h>

#include "chaum_impl.hpp"

namespace chaum_internal {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr int nibble_bits = 4;
constexpr unsigned nibble_mask = 0xF;

void print_number(const BIGNUM *x) {
    if (BN_is_negative(x))
        std::fputc('-', stdout);
    const int nibbles = (BN_num_bits(x) + nibble_bits - 1) / nibble_bits;
    if (nibbles == 0)
        std::fputc('0', stdout);
    for (int i = nibbles - 1; i >= 0; i--) {
        unsigned digit = 0;
        for (int bit = nibble_bits - 1; bit >= 0; bit--)
            digit = digit << 1 | (BN_is_bit_set(x, i * nibble_bits + bit) ? 1u : 0u);
        std::fputc(hex_digits[digit], stdout);
    }
}

void print_magnitude(const unsigned char *m, int len) {
    int i = 0;
    while (i < len && m[i] == 0)
        i++;
    if (i == len) {
        std::fputc('0', stdout);
        return;
    }
    if (m[i] >> nibble_bits == 0)
        std::fputc(hex_digits[m[i++] & nibble_mask], stdout);
    for (; i < len; i++) {
        std::fputc(hex_digits[m[i] >> nibble_bits], stdout);
        std::fputc(hex_digits[m[i] & nibble_mask], stdout);
    }
}

} // namespace

void trace_comment(const char *text) {
    if (tessera_verbose == 0)
        return;
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

void trace_value(const char *label, const BIGNUM *x) {
    if (tessera_verbose == 0)
        return;
    std::fputs(label, stdout);
    print_number(x);
    std::fputc('\n', stdout);
}

void trace_bytes(const char *label, const unsigned char *m, int len) {
    if (tessera_verbose == 0)
        return;
    std::fputs(label, stdout);
    print_magnitude(m, len);
    std::fputc('\n', stdout);
}

} // namespace chaum_internal

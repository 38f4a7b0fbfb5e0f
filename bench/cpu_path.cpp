// SPDX-License-Identifier: Apache-2.0
#include "cpu_path.hpp"

#include <cpuid.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace chaum_bench {
namespace {

constexpr unsigned extended_features_leaf = 7;
constexpr unsigned features_leaf = 1;
constexpr unsigned osxsave_bit = 1u << 27;
// CPUID leaf 7, EBX: the third word of the dependency's capability vector.
constexpr std::uint32_t avx2_bit = 1u << 5;
// AVX-512 F, DQ, IFMA and VL: the dependency's test for its IFMA code.
constexpr std::uint32_t ifma_mask = (1u << 16) | (1u << 17) | (1u << 21) | (1u << 31);
// XCR0: SSE and AVX state; the opmask and both halves of the ZMM state.
constexpr std::uint64_t avx_state = 0x6;
constexpr std::uint64_t avx512_state = 0xe6;

std::uint64_t enabled_state() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(features_leaf, &a, &b, &c, &d) == 0 || (c & osxsave_bit) == 0)
        return 0;
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

// Leaf 7's EBX with the features the system does not enable taken out.
std::uint32_t leaf7_ebx() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(extended_features_leaf, 0, &a, &b, &c, &d) == 0)
        return 0;
    const std::uint64_t state = enabled_state();
    if ((state & avx512_state) != avx512_state)
        b &= ~ifma_mask;
    if ((state & avx_state) != avx_state)
        b &= ~avx2_bit;
    return b;
}

// The mask's second part ("[~]A:[~]B") applies to words 2 and 3, of which
// the low 32 bits of B are word 2: with "~" it clears bits, without it
// replaces the word.
std::uint32_t apply_mask(std::uint32_t word) {
    const char *mask = std::getenv("OPENSSL_ia32cap");
    const char *second = mask != nullptr ? std::strchr(mask, ':') : nullptr;
    if (second == nullptr)
        return word;
    second++;
    const bool clear = *second == '~';
    const std::uint64_t value = std::strtoull(clear ? second + 1 : second, nullptr, 0);
    const auto low = static_cast<std::uint32_t>(value);
    return clear ? word & ~low : low;
}

} // namespace

cpu_features dependency_view() {
    const std::uint32_t ebx = apply_mask(leaf7_ebx());
    return {(ebx & ifma_mask) == ifma_mask, (ebx & avx2_bit) != 0};
}

const char *path_of_2048_bits(const cpu_features &f) {
    if (f.avx512_ifma)
        return "both CRT halves at once, BN_mod_exp_mont_consttime_x2 on AVX-512 IFMA";
    if (f.avx2)
        return "one CRT half after the other, BN_mod_exp_mont_consttime on AVX2";
    return "one CRT half after the other, BN_mod_exp_mont_consttime on the generic code";
}

void print_cpu_path(std::ostream &out) {
    const cpu_features f = dependency_view();
    const char *mask = std::getenv("OPENSSL_ia32cap");
    out << "CPU as the dependency sees it: AVX-512 IFMA " << (f.avx512_ifma ? "yes" : "no")
        << ", AVX2 " << (f.avx2 ? "yes" : "no") << " (OPENSSL_ia32cap "
        << (mask != nullptr ? mask : "unset") << "); 2048-bit keys: " << path_of_2048_bits(f)
        << '\n';
}

} // namespace chaum_bench

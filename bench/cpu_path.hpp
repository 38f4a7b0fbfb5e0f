// SPDX-License-Identifier: Apache-2.0
// Which of the dependency's code paths the private-key operation takes on
// this machine, as the dependency sees the CPU: CPUID, less what the
// operating system does not enable and what an OPENSSL_ia32cap mask takes
// away (":~0x200000" masks AVX-512 IFMA).
#ifndef CHAUM_BENCH_CPU_PATH_HPP
#define CHAUM_BENCH_CPU_PATH_HPP

#include <ostream>

namespace chaum_bench {

struct cpu_features {
    bool avx512_ifma; // what BN_mod_exp_mont_consttime_x2 needs: AVX-512 F, DQ, IFMA and VL
    bool avx2;
};

cpu_features dependency_view();

// The path of 2048-bit keys' CRT halves on |f|, in words.
const char *path_of_2048_bits(const cpu_features &f);

// One line for the start of a report: the features and the 2048-bit path.
void print_cpu_path(std::ostream &out);

} // namespace chaum_bench

#endif

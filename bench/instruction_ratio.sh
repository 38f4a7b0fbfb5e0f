#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions of chaum_sign over those of the dependency's raw private-key
# operation (RSA_private_decrypt without padding) on the fixed 2048-bit key,
# fault check included, counted with valgrind's callgrind: a count that stays
# the same on a noisy machine. Fails when signing takes more than the raw
# operation and one public-key operation (the check's) plus 1%. Valgrind
# hides AVX-512 from the program, so this counts the path without IFMA.
# Builds it in the default preset's tree first, where the benchmarks are.
# Usage: bench/instruction_ratio.sh [calls]   (default 64, a multiple of 32)
set -euo pipefail
cd "$(dirname "$0")/.."
calls="${1:-64}"

cmake --preset default >/dev/null
cmake --build --preset bench --target chaum_instruction_count >/dev/null
program=build/default/bench/chaum_instruction_count

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# count <sign|raw|public>: the instructions of the measured calls, summed.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" --collect-atstart=no \
        --toggle-collect="measure_$1" "$program" "$1" "$calls" >"$work/$1.log" 2>&1 ||
        { cat "$work/$1.log" >&2; exit 1; }
    awk '/^(summary|totals):/ {print $2; exit}' "$work/$1.out"
}

raw="$(count raw)"
public="$(count public)"
sign="$(count sign)"
awk -v s="$sign" -v r="$raw" -v p="$public" -v c="$calls" 'BEGIN {
    bound = (r + p) * 1.01
    printf "2048-bit key, %d calls each, instructions per call:\n", c
    printf "  raw private-key operation  %12.0f\n", r / c
    printf "  raw public-key operation   %12.0f\n", p / c
    printf "  chaum_sign                 %12.0f  (%+.0f)\n", s / c, (s - r) / c
    printf "  ratio to the private-key operation %.4f, bound %.4f: %s\n", s / r, bound / r,
        s <= bound ? "met" : "missed"
    exit s <= bound ? 0 : 1
}'

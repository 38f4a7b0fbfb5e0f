#!/usr/bin/env bash
# Instructions of chaum_sign over those of the dependency's raw private-key
# operation (RSA_private_encrypt without padding) on the fixed 2048-bit key,
# fault check included, counted with valgrind's callgrind: a count that stays
# the same on a noisy machine. Builds the bench preset (Release) first.
# Usage: bench/instruction_ratio.sh [calls]   (default 64, a multiple of 32)
set -euo pipefail
cd "$(dirname "$0")/.."
calls="${1:-64}"

cmake --preset bench >/dev/null
cmake --build --preset bench --target chaum_instruction_count >/dev/null
program=build/bench/bench/chaum_instruction_count

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# count <sign|raw>: the instructions of the measured calls, summed.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" --collect-atstart=no \
        --toggle-collect="measure_$1" "$program" "$1" "$calls" >"$work/$1.log" 2>&1 ||
        { cat "$work/$1.log" >&2; exit 1; }
    awk '/^(summary|totals):/ {print $2; exit}' "$work/$1.out"
}

raw="$(count raw)"
sign="$(count sign)"
awk -v s="$sign" -v r="$raw" -v c="$calls" 'BEGIN {
    printf "2048-bit key, %d calls each, instructions per call:\n", c
    printf "  raw private-key operation  %12.0f\n", r / c
    printf "  chaum_sign                 %12.0f  (%+.0f)\n", s / c, (s - r) / c
    printf "  ratio                      %12.4f\n", s / r
}'

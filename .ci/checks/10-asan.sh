#!/usr/bin/env bash
# The whole test suite, the allocation-failure sweep included, under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan --fresh
cmake --build --preset asan -j "${CHAUM_BUILD_JOBS:-4}"
ctest --preset asan

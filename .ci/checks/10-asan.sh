#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite, the allocation-failure sweep included, under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer: CONTRIBUTING's
# command, from a fresh configure.
set -euo pipefail
cd "$(dirname "$0")/../.."
CMAKE_BUILD_PARALLEL_LEVEL="${CHAUM_BUILD_JOBS:-4}" cmake --workflow --preset asan --fresh

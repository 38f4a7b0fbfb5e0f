#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite, the threads test among it, built and run under
# ThreadSanitizer; any report fails the test that made it.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --workflow --preset tsan --fresh

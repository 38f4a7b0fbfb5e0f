#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The services guide's session of the HTTP services, as written
# (tests/tools/readme_session.sh), in a process group of its own, so that
# daemons it started in the background are stopped even when a line fails.
#   readme_http.sh PAGE BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
readme="$1" bin="$(cd "$2" && pwd)"
setsid bash "$here/../tools/readme_session.sh" "$readme" "$bin" - http &
group=$!
status=0
wait "$group" || status=$?
kill -- "-$group" 2>/dev/null || true
exit "$status"

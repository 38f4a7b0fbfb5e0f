# SPDX-License-Identifier: Apache-2.0
# Shell helpers of the services' tests, sourced: start a daemon and wait
# until it listens, wait for a log line, stop every daemon started.
#   start_daemon NAME LOG_DIR PROGRAM ARGS...   sets $address and $pid
#   wait_log FILE TEXT [SECONDS]
#   stop_daemons                                SIGTERM to each, then wait
#   fail TEXT                                   says FAIL: TEXT, exits 1
#   expect STATUS COMMAND...                    fails unless COMMAND exits
#                                               STATUS; its output in
#                                               $work/out.txt, err.txt
daemon_pids=()

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

expect() {
    local want="$1" got=0
    shift
    "$@" >"$work/out.txt" 2>"$work/err.txt" || got=$?
    [ "$got" -eq "$want" ] || fail "exit $got, not $want: $* ($(cat "$work/err.txt"))"
}

start_daemon() {
    local name="$1" dir="$2"
    shift 2
    # Made before the start: the daemon's shell opens it after the fork.
    : >"$dir/$name.log"
    "$@" >"$dir/$name.log" 2>&1 &
    pid=$!
    daemon_pids+=("$pid")
    address=""
    for _ in $(seq 1 400); do
        address="$(sed -n 's/.* listening on \([^ ]*\) .*/\1/p' "$dir/$name.log")"
        [ -n "$address" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    cat "$dir/$name.log" >&2
    echo "$name did not start" >&2
    return 1
}

wait_log() {
    local file="$1" text="$2" seconds="${3:-20}"
    for _ in $(seq 1 $((seconds * 20))); do
        grep -qF -- "$text" "$file" && return 0
        sleep 0.05
    done
    cat "$file" >&2
    echo "no line with [$text] in $file" >&2
    return 1
}

stop_daemons() {
    local p
    for p in "${daemon_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${daemon_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    daemon_pids=()
}

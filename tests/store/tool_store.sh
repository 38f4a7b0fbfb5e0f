#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-token's store commands from the shell, on SQLite and, given a server,
# PostgreSQL:
#   tool_store.sh CONCERN TOOL REDEEMER TMP [@URLFILE | PG_SERVER_SCRIPT]
#   missing     redeem and retire refuse a store that does not exist (66: a
#               file, its folder, a file without the store's tables, a
#               database's schema, the database) and create nothing; a
#               server that is down stays 69
#   retire      retire asks for --yes; a retired key's tokens exit 1
#   report      redeem --report: one line per record, in order
#   busy        a lock held elsewhere: redeem exits 69 within its timeout
#               plus 2 s, with nothing recorded
#   redaction   no password of the store's location is printed
#   disk_full   a full disk exits 74, the report says what was recorded, and
#               every record reported accepted is in the store (a tmpfs;
#               exits 77, skipped, where none can be mounted); then the same
#               disk under 16 threads of one process redeeming through group
#               commit: every token accepted once and every one accepted kept
#   transport   an impostor server with a self-signed certificate on
#               127.0.0.1, reached by a name: refused with sslmode=require
#               (64), unreachable with verify-full (69)
# Every command names its scheme, so that the tool's default does not matter.
set -euo pipefail
concern="$1" tool="$2" redeemer="$3" tmp="$4" extra="${5:-}"
scheme=(--scheme chaum)

fail() {
    echo "FAIL: $*"
    exit 1
}

# expect STATUS COMMAND...: runs the command, fails unless it exits STATUS.
expect() {
    local want="$1" got=0
    shift
    "$@" || got=$?
    [ "$got" -eq "$want" ] || fail "exit $got, not $want: $*"
}

work="$(mktemp -d "$tmp/tool_store.$concern.XXXXXX")"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

url=""
if [[ "$extra" == @* ]]; then
    url="$(cat "${extra#@}")"
fi

# psql of the server binaries the test server runs on.
psql_bin() {
    local bin
    bin="$(pg_config --bindir 2>/dev/null || true)"
    [ -x "$bin/psql" ] || bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
    echo "$bin/psql"
}

# A database of its own on the test server, without a store: its URL. It is
# dropped at the end, so that the server has none of its pages to write when
# it stops.
scratch_database=""
fresh_database() {
    scratch_database="db_tool_$RANDOM$RANDOM"
    "$(psql_bin)" -q -v ON_ERROR_STOP=1 "$url" -c "CREATE DATABASE $scratch_database" >/dev/null
}
drop_database() {
    [ -z "$scratch_database" ] ||
        "$(psql_bin)" -q "$url" -c "DROP DATABASE IF EXISTS $scratch_database WITH (FORCE)" >/dev/null
}

# tokens N FILE [KEY]: N tokens of the key (issuer by default), as lines of
# base64: the file's header, then one record per line.
tokens() {
    local n="$1" out="$2" key="${3:-issuer}"
    "$tool" request "${scheme[@]}" --key "$key.pub" --state "$out.state" --out "$out.req" \
        --count "$n" --base64 --quiet
    "$tool" sign "${scheme[@]}" --key "$key.pem" --in "$out.req" --out "$out.resp" --base64 --quiet
    "$tool" finalize --key "$key.pub" --state "$out.state" --in "$out.resp" --out "$out" \
        --base64 --quiet
}

# Reports are written again and again in one folder, hence --force.
redeem() {
    "$tool" redeem "${scheme[@]}" --base64 --quiet --force "$@"
}

# on_store LOCATION COMMAND [ARGS...]: one of the commands that take a store
# (redeem, retire, init) on the token good.tok and the key issuer.pub.
on_store() {
    local location="$1" command="$2"
    shift 2
    case "$command" in
    redeem) redeem --key issuer.pub --in good.tok --store "$location" "$@" ;;
    retire) "$tool" retire "${scheme[@]}" --key issuer.pub --yes --store "$location" "$@" ;;
    init) "$tool" store init --store "$location" "$@" ;;
    esac
}

# Keys of the test's own: tests on one server must not meet in its store,
# and retiring a key is for good.
setup_keys() {
    "$tool" keygen --bits 1024 --out issuer.pem
    "$tool" public-key --key issuer.pem --out issuer.pub
    "$tool" keygen --bits 1024 --out other.pem
    "$tool" public-key --key other.pem --out other.pub
}

# The stores of the run: a file, and the server's (made by whichever test
# gets there first).
stores() {
    echo "$work/spent.db"
    [ -z "$url" ] || echo "$url"
}

missing() {
    setup_keys
    tokens 1 good.tok
    # An empty file is an SQLite database without the store's tables.
    : >empty.db
    local places=(spend.db no-such-folder/spend.db empty.db)
    local no_database="" no_schema_url="" no_database_url=""
    if [ -n "$url" ]; then
        fresh_database
        trap 'drop_database; cleanup' EXIT
        no_database="db_none_$RANDOM$RANDOM"
        # A database without the store's schema, and a database that does not
        # exist: the same mistake as a missing file.
        no_schema_url="${url/\/postgres\?//$scratch_database?}"
        no_database_url="${url/\/postgres\?//$no_database?}"
        places+=("$no_schema_url" "$no_database_url")
    fi
    for place in "${places[@]}"; do
        expect 66 redeem --key issuer.pub --store "$place" --in good.tok --report report.txt \
            2>err.txt
        [ "$(cat report.txt)" = "not recorded" ] || fail "report: $(cat report.txt)"
        grep -qF -- "$place: no store at this location" err.txt || fail "the location: $(cat err.txt)"
        grep -qF -- "chaum-token store init --store $place" err.txt ||
            fail "the command that makes one: $(cat err.txt)"
        expect 66 "$tool" retire "${scheme[@]}" --key issuer.pub --store "$place" --yes 2>err.txt
        grep -qF -- "store init --store $place" err.txt || fail "retire: $(cat err.txt)"
        expect 66 "$tool" retire "${scheme[@]}" --key issuer.pub --store "$place" 2>/dev/null
    done
    [ ! -e spend.db ] && [ ! -e no-such-folder ] && [ ! -s empty.db ] ||
        fail "a missing store was created"
    if [ -n "$url" ]; then
        expect 66 redeem --key issuer.pub --store "$no_database_url" --in good.tok 2>err.txt
        grep -qF "database \"$no_database\" does not exist" err.txt ||
            fail "the missing database is named: $(cat err.txt)"
        # store init makes the schema, not the database.
        expect 66 "$tool" store init --store "$no_database_url" 2>err.txt
        grep -qF "database \"$no_database\" does not exist; the database must exist first" \
            err.txt || fail "store init of a missing database: $(cat err.txt)"
        local schemas
        schemas="$("$(psql_bin)" -At "$no_schema_url" -c \
            "SELECT count(*) FROM pg_namespace WHERE nspname = 'chaum_store'")"
        [ "$schemas" = 0 ] || fail "a store was created on the server"
        # A server that is not there is an outage, not a store to make.
        expect 69 redeem --key issuer.pub --store "postgresql:///postgres?host=$work/nowhere" \
            --in good.tok 2>err.txt
        grep -q "store unreachable" err.txt && ! grep -q "store init" err.txt ||
            fail "a server that is down: $(cat err.txt)"
    fi
    # Once made, it is there; made twice, refused unless --exist-ok.
    expect 0 "$tool" store init --store spend.db >out.txt
    grep -q "created a spent-token store at spend.db" out.txt || fail "init says: $(cat out.txt)"
    expect 64 "$tool" store init --store spend.db 2>err.txt
    grep -q "exists at this location already: --exist-ok" err.txt || fail "$(cat err.txt)"
    expect 0 "$tool" store init --store spend.db --exist-ok >/dev/null
    expect 0 redeem --key issuer.pub --store spend.db --in good.tok
}

retire() {
    setup_keys
    tokens 2 old.tok
    tokens 1 new.tok
    tokens 1 kept.tok other
    while read -r store; do
        echo "== $store"
        "$tool" store init --store "$store" --exist-ok >/dev/null
        expect 0 redeem --key issuer.pub --store "$store" --in old.tok
        expect 0 redeem --key other.pub --store "$store" --in kept.tok
        # Without --yes: what it would drop, and nothing dropped.
        expect 64 "$tool" retire "${scheme[@]}" --key issuer.pub --store "$store" 2>err.txt
        grep -q "would drop 2 spent tokens of key $("$tool" key-id --key issuer.pub | cut -c1-16)" err.txt ||
            fail "the dry run says: $(cat err.txt)"
        expect 2 redeem --key issuer.pub --store "$store" --in old.tok 2>/dev/null
        expect 0 "$tool" retire "${scheme[@]}" --key issuer.pub --store "$store" --yes >out.txt
        grep -q "dropped 2 spent tokens" out.txt || fail "retire says: $(cat out.txt)"
        # For good: spent ones and new ones alike, and the key's tokens only.
        for file in old.tok new.tok; do
            expect 1 redeem --key issuer.pub --store "$store" --in "$file" --report report.txt \
                2>err.txt
            grep -Eq '^chaum-token: issuer.pub: key retired on [0-9]{4}-[0-9]{2}-[0-9]{2}T' err.txt ||
                fail "the refusal says: $(cat err.txt)"
            # One line for the batch: no summary that counts them undecided.
            [ "$(wc -l <err.txt)" -eq 1 ] || fail "a retired key's batch says: $(cat err.txt)"
            [ "$(sort -u report.txt)" = invalid ] || fail "a retired key's tokens are invalid"
        done
        expect 2 redeem --key other.pub --store "$store" --in kept.tok 2>/dev/null
        expect 0 "$tool" retire "${scheme[@]}" --key issuer.pub --store "$store" --yes >out.txt
        grep -q "was retired on .* already; nothing dropped" out.txt || fail "$(cat out.txt)"
    done < <(stores)
}

report() {
    setup_keys
    tokens 3 three.tok
    # After the header: good, good, one character changed inside the
    # signature, good again, the first again.
    { head -n 3 three.tok
      sed -n 4p three.tok | awk '{ c = substr($0, 40, 1); print substr($0, 1, 39) (c == "A" ? "B" : "A") substr($0, 41) }'
      sed -n 4p three.tok
      sed -n 2p three.tok; } >mixed.tok
    while read -r store; do
        "$tool" store init --store "$store" --exist-ok >/dev/null
        expect 2 redeem --key issuer.pub --store "$store" --in mixed.tok --report report.txt \
            2>/dev/null
        [ "$(tr '\n' ' ' <report.txt)" = "accepted accepted invalid accepted spent " ] ||
            fail "report: $(cat report.txt)"
        expect 2 redeem --key issuer.pub --store "$store" --in mixed.tok --report - >stdout.txt \
            2>/dev/null
        [ "$(tr '\n' ' ' <stdout.txt)" = "spent spent invalid spent spent " ] ||
            fail "report on standard output: $(cat stdout.txt)"
    done < <(stores)
}

busy() {
    setup_keys
    tokens 1 first.tok
    tokens 1 second.tok
    local key
    key="$("$tool" key-id --key issuer.pub)"
    while read -r store; do
        echo "== $store"
        "$tool" store init --store "$store" --exist-ok >/dev/null
        expect 0 redeem --key issuer.pub --store "$store" --in first.tok
        rm -f ready release
        "$redeemer" hold "$store" "$key" ready release &
        local holder=$!
        for _ in $(seq 1 1000); do
            [ -e ready ] && break
            sleep 0.01
        done
        [ -e ready ] || fail "the lock was not taken"
        local separator='?'
        [[ "$store" == *\?* ]] && separator='&'
        local start end
        start="$(date +%s.%N)"
        expect 69 redeem --key issuer.pub --store "$store${separator}timeout=2" --in second.tok \
            --report report.txt -v 2>err.txt
        end="$(date +%s.%N)"
        touch release
        wait "$holder"
        cat err.txt
        awk -v a="$start" -v b="$end" 'BEGIN { exit !(b - a <= 4.0) }' ||
            fail "redeem took $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') s"
        grep -q "store busy: waited 2 s for " err.txt || fail "what was waited for: $(cat err.txt)"
        grep -q "0 of 1 records recorded; record 1 is the first not recorded" err.txt ||
            fail "how far it got: $(cat err.txt)"
        [ "$(cat report.txt)" = "not recorded" ] || fail "report: $(cat report.txt)"
        grep -qx "chaum-token: second.tok: record 1: not recorded" err.txt ||
            fail "-v names the record not recorded: $(cat err.txt)"
        expect 0 redeem --key issuer.pub --store "$store" --in second.tok
    done < <(stores)
}

redaction() {
    setup_keys
    tokens 1 good.tok
    local nowhere="/postgres?host=$work/nowhere"
    # URL and the fragments of its password that must not be seen.
    local cases=(
        "postgresql://chaum:hunter2@$nowhere|hunter2"
        "postgresql://$nowhere&password=hunter2|hunter2"
        "postgresql://chaum:hun?ter2@$nowhere|ter2"
        "postgresql://$nowhere&%70assword=hunter2|hunter2"
        "postgresql://$nowhere&sslpassword=hunter2|hunter2"
        "postgresql://chaum:hunter2%zz@$nowhere|hunter2"
        "postgresql://$nowhere&password=%68unter2|unter2"
        "postgres://v:hunt@er2@$nowhere|er2@"
        "postgresql://chaum:hun/ter2@$nowhere|ter2"
        "postgresql://$nowhere&pasword=hunter2|hunter2"
        "postgresql://db.example.invalid/t?password=hunter2&hostaddr=127.0.0.1&sslmode=require|hunter2"
    )
    for entry in "${cases[@]}"; do
        local location="${entry%|*}" secret="${entry##*|}" got=0
        for command in redeem retire init; do
            got=0
            on_store "$location" "$command" >out.txt 2>err.txt || got=$?
            [ "$got" -ne 0 ] || fail "$command --store $location succeeded"
            if grep -qF -- "$secret" out.txt err.txt; then
                fail "the password shows: $(cat out.txt err.txt)"
            fi
        done
    done
}

disk_full() {
    setup_keys
    mkdir full
    if ! mount -t tmpfs -o size=160k tmpfs full 2>/dev/null; then
        echo "skipped: cannot mount a tmpfs here (it takes root)"
        exit 77
    fi
    trap 'umount "$work/full"; cleanup' EXIT
    local count=12000
    tokens "$count" many.tok
    "$tool" store init --store full/spent.db >/dev/null
    expect 74 redeem --key issuer.pub --store full/spent.db --in many.tok --report report.txt \
        2>err.txt
    cat err.txt
    grep -q "full/spent.db: store I/O error: database or disk is full" err.txt ||
        fail "the back end's message: $(cat err.txt)"
    local recorded
    recorded="$(grep -c '^accepted$' report.txt || true)"
    [ "$(wc -l <report.txt)" -eq "$count" ] || fail "one line per record"
    [ "$recorded" -gt 0 ] && [ "$recorded" -lt "$count" ] ||
        fail "$recorded of $count recorded: the disk is not full part way"
    grep -q "many.tok: $recorded of $count records recorded; record $((recorded + 1)) is the first not recorded" \
        err.txt || fail "how far it got: $(cat err.txt)"
    [ "$(sed -n "1,${recorded}p" report.txt | sort -u)" = accepted ] &&
        [ "$(sed -n "$((recorded + 1)),\$p" report.txt | sort -u)" = "not recorded" ] ||
        fail "the report is not accepted, then not recorded"
    # Every record reported accepted is in the store: on a disk with room,
    # its copy finds each of them spent.
    mkdir copy
    cp full/spent.db* copy/
    { head -n 1 many.tok
      tail -n +2 many.tok | paste -d ' ' report.txt - | awk '$1 == "accepted" { print $2 }'; } >accepted.tok
    expect 2 redeem --key issuer.pub --store copy/spent.db --in accepted.tok --report again.txt \
        2>/dev/null
    [ "$(sort -u again.txt)" = spent ] || fail "a token reported accepted is not in the store"
    [ "$(wc -l <again.txt)" -eq "$recorded" ] || fail "not every accepted token was checked"

    rm -f full/spent.db*
    local key logged spent lines distinct
    key="$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')"
    expect 69 "$redeemer" group full/grouped.db "$key" 40000 7 grouped.log 16 2>err.txt
    grep -q "store I/O error (database or disk is full)" err.txt || fail "group commit: $(cat err.txt)"
    mkdir copy2
    cp full/grouped.db* copy2/
    read -r _ logged _ spent < <("$redeemer" logged copy2/grouped.db "$key" grouped.log)
    lines="$(wc -l <grouped.log)"
    distinct="$(sort -n -u grouped.log | wc -l)"
    echo "group commit on a full disk: $logged accepted, $spent of them in the store"
    [ "$logged" -gt 0 ] && [ "$logged" -lt 40000 ] || fail "$logged accepted: the disk is not full part way"
    [ "$lines" -eq "$distinct" ] || fail "group commit accepted a token twice"
    [ "$spent" -eq "$logged" ] || fail "group commit lost $((logged - spent)) accepted tokens"
}

# A server of its own with TLS on 127.0.0.1 and a certificate of its own
# making; the client trusts another authority.
transport() {
    pg_server="$extra"
    # The server runs as its own user, which must reach its folder.
    chmod 755 "$work"
    setup_keys
    tokens 1 good.tok
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=impostor.example \
        -keyout impostor.key -out impostor.crt 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=the-real-ca \
        -keyout ca.key -out ca.crt 2>/dev/null
    trap 'bash "$pg_server" stop "$work/server"; cleanup' EXIT
    bash "$pg_server" start-tls "$work/server" impostor.crt impostor.key
    local port
    port="$(cat "$work/server/port")"
    local impostor="postgresql://chaum@/postgres?host=impostor.example&hostaddr=127.0.0.1&port=$port"
    for command in redeem retire init; do
        expect 64 on_store "$impostor&sslmode=require" "$command" 2>err.txt
        grep -q "an impostor server could make spent tokens redeemable" err.txt &&
            grep -q "verify-full" err.txt && grep -q -- "--allow-insecure-transport" err.txt ||
            fail "the refusal says: $(cat err.txt)"
    done
    expect 69 on_store "$impostor&sslmode=verify-full&sslrootcert=$work/ca.crt" redeem 2>err.txt
    grep -q "store unreachable" err.txt || fail "verify-full says: $(cat err.txt)"
    # What the flag accepts: the impostor is a server like any other.
    expect 0 on_store "$impostor&sslmode=require" init --allow-insecure-transport >/dev/null
    expect 0 on_store "$impostor&sslmode=require" redeem --allow-insecure-transport
}

case "$concern" in
missing | retire | report | busy | redaction | disk_full | transport) "$concern" ;;
*) fail "unknown concern $concern" ;;
esac

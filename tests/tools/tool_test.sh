#!/usr/bin/env bash
# chaum-token's shell tests.
#   tool_test.sh setup TOOL KEYS FIXTURE       make the fixture folder: keys,
#                                              a request, a response, a token
#                                              and damaged copies of them
#   tool_test.sh case TOOL FIXTURE TABLE NAME  run one case of the bad-input
#                                              table in a copy of the fixture
#   tool_test.sh batches TOOL FIXTURE          batches, worst statuses,
#                                              base64, standard input and
#                                              output, modes, help, version
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect STATUS COMMAND...: runs the command, fails unless it exits STATUS.
expect() {
    local want="$1" got=0
    shift
    "$@" || got=$?
    [ "$got" -eq "$want" ] || fail "exit $got, not $want: $*"
}

# A byte of FILE at OFFSET with its lowest bit flipped, in place.
flip_byte() {
    local file="$1" offset="$2" byte
    byte="$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')"
    printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# The first record of FILE with one zero byte added inside the record.
lengthen_record() {
    local file="$1" len
    len="$(od -An -tu4 --endian=big -N4 "$file" | tr -d ' ')"
    printf "\\$(printf '%03o' $(((len + 1) >> 24 & 255)))\\$(printf '%03o' $(((len + 1) >> 16 & 255)))"
    printf "\\$(printf '%03o' $(((len + 1) >> 8 & 255)))\\$(printf '%03o' $(((len + 1) & 255)))"
    tail -c +5 "$file" | head -c "$len"
    printf '\000'
}

setup() {
    local tool="$1" keys="$2" dir="$3"
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    cp "$keys/rsa-2048.pem" issuer.pem
    "$tool" public-key --key issuer.pem --out issuer.pub
    "$tool" keygen --bits 2048 --out other.pem
    "$tool" public-key --key other.pem --out other.pub
    "$tool" public-key --key "$keys/rsa-1024.pem" --out small.pub
    "$tool" public-key --key "$keys/rsa-3072.pem" --out large.pub

    "$tool" request --key issuer.pub --state wallet.state --out request.bin
    "$tool" sign --key issuer.pem --in request.bin --out response.bin
    "$tool" finalize --key issuer.pub --state wallet.state --in response.bin --out good.tok
    "$tool" sign --key other.pem --in request.bin --out other-response.bin
    "$tool" request --key large.pub --state large.state --out large-request.bin
    cat response.bin response.bin >two-responses.bin

    head -c 100 good.tok >cut.tok
    head -c 2 good.tok >cut-prefix.tok
    { cat good.tok; printf 'abc'; } >extended.tok
    lengthen_record good.tok >long-record.tok
    cp good.tok flipped.tok
    flip_byte flipped.tok 100
    : >empty.tok
    head -c 4096 /dev/zero | tr '\0' 'x' >text.db
    head -c 60 wallet.state >cut.state
}

# check_after CHECK TOOL: the table's check after a case.
check_after() {
    local check="$1" tool="$2" output="$3"
    case "$check" in
    "") ;;
    nothing-recorded)
        expect 0 "$tool" redeem --key issuer.pub --store store.db --in good.tok
        ;;
    no-output)
        if compgen -G 'out.*' >/dev/null; then
            fail "an output was left behind: $(echo out.*)"
        fi
        ;;
    no-password)
        if grep -q hunter2 "$output"; then
            fail "the password was printed: $(cat "$output")"
        fi
        ;;
    *) fail "unknown check $check" ;;
    esac
}

run_case() {
    local tool="$1" fixture="$2" table="$3" name="$4"
    local line
    line="$(awk -F ' [|] ' -v name="$name" '!/^#/ && $1 == name' "$table" | head -n 1)"
    [ -n "$line" ] || fail "no case named $name"
    local want text args check
    IFS='|' read -r _ want text args check <<<"$line"
    want="$(echo "$want" | xargs)"
    text="$(echo "$text" | sed 's/^ *//; s/ *$//')"
    check="$(echo "$check" | xargs)"
    # Global, for the trap that removes it.
    work="$(mktemp -d "$fixture.case.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"
    local got=0
    # shellcheck disable=SC2086
    read -r -a argv <<<"$args"
    "$tool" "${argv[@]}" >stdout.txt 2>stderr.txt || got=$?
    cat stderr.txt
    [ "$got" -eq "$want" ] || fail "exit $got, not $want"
    grep -qF -- "$text" stderr.txt || fail "the error does not say: $text"
    if [ "$want" -ne 64 ]; then
        [ "$(wc -l <stderr.txt)" -eq 1 ] || fail "more than one error line"
        grep -q '^chaum-token: ' stderr.txt || fail "the error line does not name the program"
    fi
    cat stdout.txt stderr.txt >all.txt
    check_after "$check" "$tool" all.txt
}

batches() {
    local tool="$1" fixture="$2"
    work="$(mktemp -d "$fixture.batches.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"

    # A batch of 5 through every step, as base64 lines, through pipes.
    "$tool" request --key issuer.pub --state batch.state --out batch.req --count 5 --base64
    [ "$(wc -l <batch.req)" -eq 5 ] || fail "5 requests, one line each"
    grep -q '[=+/]' batch.req && fail "base64url without padding has no = + /"
    "$tool" sign --key issuer.pem --in - --out - --base64 --threads 3 <batch.req >batch.resp
    "$tool" finalize --key issuer.pub --state batch.state --in batch.resp --out batch.tok --base64
    [ "$(stat -c %a batch.tok)" = 600 ] || fail "tokens are written with mode 0600"
    [ "$(stat -c %a batch.state)" = 600 ] || fail "states are written with mode 0600"
    [ "$(stat -c %a issuer.pub)" = 644 ] || fail "public keys are written with mode 0644"
    "$tool" verify --key issuer.pub --in batch.tok --base64 >serials.txt
    [ "$(wc -l <serials.txt)" -eq 5 ] || fail "one serial per token"
    grep -qvE '^[0-9a-f]{40}$' serials.txt && fail "serials are 20 bytes in lowercase hex"
    [ "$(sort -u serials.txt | wc -l)" -eq 5 ] || fail "5 distinct serials"
    "$tool" key-id --key issuer.pem | grep -qE '^[0-9a-f]{64}$' || fail "a key id is 64 hex digits"
    [ "$("$tool" key-id --key issuer.pem)" = "$("$tool" key-id --key issuer.pub)" ] ||
        fail "a key and its public part have one id"

    # Three tokens: valid, bit-flipped, the valid one again. Each is decided
    # on its own; the batch exits with the worst status.
    { cat good.tok flipped.tok good.tok; } >mixed.tok
    expect 1 "$tool" verify --key issuer.pub --in mixed.tok >mixed.out 2>mixed.err
    [ "$(wc -l <mixed.out)" -eq 2 ] && [ "$(wc -l <mixed.err)" -eq 1 ] ||
        fail "verify prints the valid serials and one line per refused record"
    grep -q 'mixed.tok: record 2:' mixed.err || fail "the refused record is named"
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db --in mixed.tok 2>redeem.err
    grep -q 'record 2:' redeem.err && grep -q 'record 3: already spent' redeem.err ||
        fail "redeem names the invalid and the spent record: $(cat redeem.err)"
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db --in good.tok 2>/dev/null
    expect 0 "$tool" redeem --key issuer.pub --store mixed.db --in batch.tok --base64 \
        --durability normal
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db?durability=normal --in batch.tok \
        --base64 2>/dev/null

    # A retired key's tokens are forgotten; other keys' stay.
    expect 0 "$tool" retire --key issuer.pub --store mixed.db
    expect 0 "$tool" redeem --key issuer.pub --store mixed.db --in good.tok

    # Every subcommand explains itself; the program tells its version.
    for sub in keygen public-key key-id request sign finalize verify redeem retire; do
        "$tool" "$sub" --help | grep -q -- '--' || fail "$sub --help"
    done
    "$tool" --version | grep -qE '^chaum-token [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
    "$tool" --help | grep -q redeem || fail "--help lists the subcommands"

    # --force replaces a key, atomically; a key goes to standard output too.
    expect 0 "$tool" keygen --bits 1024 --out other.pem --force
    "$tool" keygen --bits 1024 --out - | grep -q 'BEGIN PRIVATE KEY' || fail "keygen --out -"
    if compgen -G '*.??????' >/dev/null; then
        fail "temporary files were left: $(echo *.??????)"
    fi
}

case "${1:-}" in
setup) setup "$2" "$3" "$4" ;;
case) run_case "$2" "$3" "$4" "$5" ;;
batches) batches "$2" "$3" ;;
*) fail "usage: tool_test.sh setup|case|batches ..." ;;
esac

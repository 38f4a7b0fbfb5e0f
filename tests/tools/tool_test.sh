#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-token's shell tests.
#   tool_test.sh setup TOOL KEYS FIXTURE       make the fixture folder: keys,
#                                              a request, a response, a token
#                                              and damaged copies of them
#   tool_test.sh case TOOL FIXTURE TABLE NAME  run one case of the bad-input
#                                              table in a copy of the fixture
#   tool_test.sh batches TOOL FIXTURE          batches, worst statuses,
#                                              base64, standard input and
#                                              output, modes, help, version
#   tool_test.sh rfc TOOL FIXTURE              every RFC 9474 and partially
#                                              blind variant end to end
#   tool_test.sh privacypass TOOL FIXTURE VECTORS  Privacy Pass end to end,
#                                              and RFC 9578's vector
#   tool_test.sh voprf TOOL FIXTURE KEYS KAT   Privacy Pass's VOPRF types end
#                                              to end, batches included, and
#                                              their vectors
#   tool_test.sh progress TOOL FIXTURE         the progress bar on a terminal
#   tool_test.sh library TOOL FIXTURE PEER     tokens of the library and of the
#                                              tool are one token to the store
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

# The header record of FILE (its first), and the records after it: a file as
# written before headers existed.
header_of() {
    local file="$1" len
    len="$(od -An -tu4 --endian=big -N4 "$file" | tr -d ' ')"
    head -c $((4 + len)) "$file"
}
strip_header() {
    local file="$1" len
    len="$(od -An -tu4 --endian=big -N4 "$file" | tr -d ' ')"
    tail -c +$((5 + len)) "$file"
}

# The first record of FILE, headerless, with one zero byte added inside the
# record.
lengthen_record() {
    local file="$1" len
    len="$(od -An -tu4 --endian=big -N4 "$file" | tr -d ' ')"
    printf "\\$(printf '%03o' $(((len + 1) >> 24 & 255)))\\$(printf '%03o' $(((len + 1) >> 16 & 255)))"
    printf "\\$(printf '%03o' $(((len + 1) >> 8 & 255)))\\$(printf '%03o' $(((len + 1) & 255)))"
    tail -c +5 "$file" | head -c "$len"
    printf '\000'
}

# The first record of FILE, headerless, one byte shorter, so that its parts
# no longer fill it.
shorten_record() {
    local file="$1" len
    len="$(od -An -tu4 --endian=big -N4 "$file" | tr -d ' ')"
    printf "\\$(printf '%03o' $(((len - 1) >> 24 & 255)))\\$(printf '%03o' $(((len - 1) >> 16 & 255)))"
    printf "\\$(printf '%03o' $(((len - 1) >> 8 & 255)))\\$(printf '%03o' $(((len - 1) & 255)))"
    tail -c +5 "$file" | head -c $((len - 1))
}

setup() {
    local tool="$1" keys="$2" dir="$3"
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    cp "$keys/rsa-2048.pem" issuer.pem
    openssl pkcs8 -topk8 -nocrypt -in issuer.pem -outform DER -out issuer.der
    "$tool" public-key --key issuer.pem --out issuer.pub
    "$tool" keygen --bits 2048 --out other.pem
    "$tool" public-key --key other.pem --out other.pub
    "$tool" public-key --key "$keys/rsa-1024.pem" --out small.pub
    "$tool" public-key --key "$keys/rsa-3072.pem" --out large.pub

    # One token of the default scheme, RSABSSA-SHA384-PSS-Randomized.
    "$tool" request --key issuer.pub --state wallet.state --out request.bin
    "$tool" sign --key issuer.pem --in request.bin --out response.bin
    "$tool" finalize --key issuer.pub --state wallet.state --in response.bin --out good.tok
    "$tool" request --key issuer.pub --state b64.state --out b64.req --base64
    base64 -w0 good.tok >good.b64
    strip_header good.tok >legacy.tok
    strip_header response.bin >legacy.resp
    "$tool" request --key other.pub --state other.state --out other-request.bin
    "$tool" sign --key other.pem --in other-request.bin --out other-response.bin
    cp legacy.resp flipped.resp
    flip_byte flipped.resp $(($(stat -c %s legacy.resp) - 1))
    { cat response.bin; strip_header response.bin; } >two-responses.bin
    "$tool" request --key large.pub --state large.state --out large-request.bin
    ln -s response.bin alias.bin
    mkdir folder

    # The legacy Chaum scheme, in files without a header.
    local c=(--scheme chaum)
    "$tool" request "${c[@]}" --key issuer.pub --state chaum.state --out chaum.req
    "$tool" sign --key issuer.pem --in chaum.req --out chaum.resp
    "$tool" finalize --key issuer.pub --state chaum.state --in chaum.resp --out chaum.tok
    strip_header chaum.tok >chaum-legacy.tok
    "$tool" request "${c[@]}" --key large.pub --state chaum-large.state --out chaum-large.req
    strip_header chaum-large.req >chaum-large-legacy.req
    lengthen_record chaum-legacy.tok >chaum-long.tok

    head -c 100 good.tok >cut.tok
    head -c 2 good.tok >cut-prefix.tok
    { cat good.tok; printf 'abc'; } >extended.tok
    cp good.tok flipped.tok
    flip_byte flipped.tok $(($(stat -c %s good.tok) - 10))
    : >empty.tok
    printf '\000\000\000\000' >empty-record.tok
    head -c 4096 /dev/zero | tr '\0' 'x' >text.db
    head -c 60 wallet.state >cut.state

    # A partially blind token under the metadata "epoch-7", on a safe-prime key.
    local pb=(--scheme RSAPBSSA-SHA384-PSS-Randomized --info epoch-7)
    cp "$keys/pbrsa-2048.pem" rfc.pem
    "$tool" public-key --key rfc.pem --out rfc.pub
    "$tool" request "${pb[@]}" --key rfc.pub --state rfc.state --out rfc.req
    "$tool" sign "${pb[@]}" --key rfc.pem --in rfc.req --out rfc.resp
    "$tool" finalize --key rfc.pub --state rfc.state --in rfc.resp --out rfc.tok
    strip_header rfc.tok >rfc-legacy.tok
    { header_of rfc.tok; shorten_record rfc-legacy.tok; } >rfc-short.tok
    # Privacy Pass: a token of type 0x0002 for a challenge, as a token file
    # and as an Authorization value, and challenges of another origin and of
    # another key; a token of type 0xDA7A under an extension list, on the
    # safe-prime key.
    "$tool" public-key --format spki-pss --key issuer.pem --out pp.pub
    "$tool" challenge --issuer issuer.example --origin-info origin.example --key pp.pub >pp.www
    "$tool" challenge --issuer issuer.example --origin-info other.example --key pp.pub \
        >pp-other.www
    "$tool" public-key --format spki-pss --key other.pem --out pp-other-key.pub
    "$tool" challenge --issuer issuer.example --origin-info origin.example \
        --key pp-other-key.pub >pp-other-key.www
    "$tool" request --challenge @pp.www --key pp.pub --state pp.state --out pp.req
    "$tool" sign --key issuer.pem --in pp.req --out pp.resp
    "$tool" finalize --key pp.pub --state pp.state --in pp.resp --out pp.tok
    "$tool" finalize --key pp.pub --state pp.state --in pp.resp --out pp.auth \
        --format authorization
    "$tool" request --challenge @pp.www --key pp.pub --state pp-raw.state --out pp.raw --format raw
    printf '\000\003abc' >type3.raw
    cp pp.tok pp-flipped.tok
    flip_byte pp-flipped.tok $(($(stat -c %s pp.tok) - 1))
    cp pp.tok pp-type.tok
    flip_byte pp-type.tok $(($(stat -c %s pp.tok) - 354))
    # Four base64 characters fewer: three bytes of the token cut.
    sed 's/...."$/"/' pp.auth >pp-cut.auth
    local ext=000700010003010203 other_b64
    "$tool" public-key --scheme privacypass-metadata --format spki-pss --key rfc.pem --out md.pub
    "$tool" challenge --scheme privacypass-metadata --issuer issuer.example --key md.pub >md.www
    "$tool" request --challenge @md.www --key md.pub --state md.state --out md.req \
        --extensions-hex "$ext"
    "$tool" sign --key rfc.pem --in md.req --out md.resp --extensions-hex "$ext"
    "$tool" finalize --key md.pub --state md.state --in md.resp --out md.tok
    "$tool" finalize --key md.pub --state md.state --in md.resp --out md.auth \
        --format authorization
    other_b64="$(printf '\x00\x07\x00\x01\x00\x03\x01\x02\x04' | base64 -w0 | tr '+/' '-_')"
    sed "s/extensions=\"[^\"]*\"/extensions=\"$other_b64\"/" md.auth >md-other-ext.auth
    # Privacy Pass's VOPRF type 0x0001 on the fixed key: an amortized batch of
    # 3 and a single token, each as a token file and as Authorization values,
    # challenges of another origin and of another key; batches of 3 and of 2
    # whose responses belong to other states; a raw batch, its response with
    # a bit of the proof flipped, and its request with a length that lies; a
    # key of 0x0005.
    { echo "token-type: 0x0001"; cat "$keys/voprf-p384.pem"; } >vp.pem
    chmod 600 vp.pem
    "$tool" public-key --key vp.pem --out vp.pub
    "$tool" challenge --issuer issuer.example --origin-info origin.example --key vp.pub >vp.www
    "$tool" challenge --issuer issuer.example --origin-info other.example --key vp.pub \
        >vp-other.www
    "$tool" keygen --scheme privacypass-voprf-p384 --out vp-other-key.pem
    "$tool" public-key --key vp-other-key.pem --out vp-other-key.pub
    "$tool" challenge --issuer issuer.example --origin-info origin.example \
        --key vp-other-key.pub >vp-other-key.www
    local vp=(--challenge @vp.www --key vp.pub)
    "$tool" request "${vp[@]}" --state vp.state --out vp.req --count 3
    "$tool" sign --key vp.pem --in vp.req --out vp.resp
    "$tool" finalize --key vp.pub --state vp.state --in vp.resp --out vp.tok
    "$tool" finalize --key vp.pub --state vp.state --in vp.resp --out vp.auth \
        --format authorization
    "$tool" request "${vp[@]}" --state vp1.state --out vp1.req
    "$tool" sign --key vp.pem --in vp1.req --out vp1.resp
    "$tool" finalize --key vp.pub --state vp1.state --in vp1.resp --out vp1.tok
    "$tool" finalize --key vp.pub --state vp1.state --in vp1.resp --out vp1.auth \
        --format authorization
    "$tool" request "${vp[@]}" --state vp-three.state --out vp-three.req --count 3
    "$tool" request "${vp[@]}" --state vp-two.state --out vp-two.req --count 2
    "$tool" sign --key vp.pem --in vp-two.req --out vp-two.resp
    "$tool" request "${vp[@]}" --state vp-raw.state --out vp.raw --count 3 --format raw
    "$tool" sign --format raw --key vp.pem --in vp.raw --out vp-raw.resp
    cp vp-raw.resp vp-proof.resp
    flip_byte vp-proof.resp $(($(stat -c %s vp-raw.resp) - 1))
    # The elements' length, 147 in two bytes (0x40 0x93), made 146.
    cp vp.raw vp-lying.raw
    flip_byte vp-lying.raw 4
    cp vp1.tok vp-flipped.tok
    flip_byte vp-flipped.tok $(($(stat -c %s vp1.tok) - 1))
    { echo "token-type: 0x0001"; echo "mode: pss"; cat "$keys/voprf-p384.pem"; } >vp-mode.pem
    { echo "token-type: 0x0005"; cat "$keys/voprf-ristretto255.pem"; } >vr.pem
    chmod 600 vp-mode.pem vr.pem
    # The cases' store, made on purpose as every store is.
    "$tool" store init --store store.db >/dev/null
}

# check_after CHECK TOOL OUTPUT FIXTURE: the table's check after a case.
check_after() {
    local check="$1" tool="$2" output="$3" fixture="$4"
    case "$check" in
    "") ;;
    nothing-recorded)
        expect 0 "$tool" redeem --key issuer.pub --store store.db --in good.tok
        ;;
    pp-nothing-recorded)
        expect 0 "$tool" redeem --challenge @pp.www --key pp.pub --store store.db --in pp.tok
        ;;
    vp-nothing-recorded)
        expect 0 "$tool" redeem --challenge @vp.www --key vp.pem --store store.db --in vp.tok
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
    unchanged:*)
        local file="${check#unchanged:}"
        cmp -s "$fixture/$file" "$file" || fail "$file was replaced"
        if compgen -G '*.??????' >/dev/null; then
            fail "a temporary file was left: $(echo *.??????)"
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
    check_after "$check" "$tool" all.txt "$fixture"
}

batches() {
    local tool="$1" fixture="$2"
    work="$(mktemp -d "$fixture.batches.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"

    # A batch of 5 through every step, as base64 lines after a header line,
    # through pipes, each step taking the scheme from the file.
    "$tool" request --key issuer.pub --state batch.state --out batch.req --count 5 --base64 \
        2>/dev/null
    [ "$(wc -l <batch.req)" -eq 6 ] || fail "a header line and 5 requests, one line each"
    grep -q '[=+/]' batch.req && fail "base64url without padding has no = + /"
    "$tool" sign --key issuer.pem --in - --out - --base64 --threads 3 <batch.req >batch.resp \
        2>/dev/null
    "$tool" finalize --key issuer.pub --state batch.state --in batch.resp --out batch.tok --base64 \
        2>finalize.err
    grep -qx 'chaum-token: batch.resp: 5 responses: 5 finalized' finalize.err ||
        fail "a batch ends with its summary: $(cat finalize.err)"
    [ "$(stat -c %a batch.tok)" = 600 ] || fail "tokens are written with mode 0600"
    [ "$(stat -c %a batch.state)" = 600 ] || fail "states are written with mode 0600"
    [ "$(stat -c %a issuer.pub)" = 644 ] || fail "public keys are written with mode 0644"
    "$tool" verify --key issuer.pub --in batch.tok --base64 --quiet >messages.txt
    [ "$(wc -l <messages.txt)" -eq 5 ] || fail "one message per token"
    grep -qvE '^[0-9a-f]{64}$' messages.txt && fail "messages are 32 bytes in lowercase hex"
    [ "$(sort -u messages.txt | wc -l)" -eq 5 ] || fail "5 distinct messages"
    "$tool" key-id --key issuer.pem | grep -qE '^[0-9a-f]{64}$' || fail "a key id is 64 hex digits"
    [ "$("$tool" key-id --key issuer.pem)" = "$("$tool" key-id --key issuer.pub)" ] ||
        fail "a key and its public part have one id"

    # Three tokens: valid, bit-flipped, the valid one again. Each is decided
    # on its own; the batch exits with the worst status and sums up.
    { cat good.tok; strip_header flipped.tok; strip_header good.tok; } >mixed.tok
    expect 1 "$tool" verify --key issuer.pub --in mixed.tok >mixed.out 2>mixed.err
    [ "$(wc -l <mixed.out)" -eq 2 ] && [ "$(wc -l <mixed.err)" -eq 2 ] ||
        fail "verify prints the valid messages, the refused record and a summary"
    grep -q 'mixed.tok: record 2:' mixed.err || fail "the refused record is named"
    grep -qx 'chaum-token: mixed.tok: 3 tokens: 2 valid, 1 invalid' mixed.err ||
        fail "the summary counts each outcome: $(cat mixed.err)"
    "$tool" store init --store mixed.db >/dev/null
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db --in mixed.tok 2>redeem.err
    grep -q 'record 2:' redeem.err && grep -q 'record 3: already spent' redeem.err ||
        fail "redeem names the invalid and the spent record: $(cat redeem.err)"
    grep -qx 'chaum-token: mixed.tok: 3 tokens: 1 accepted, 1 invalid, 1 already spent' \
        redeem.err || fail "redeem sums up: $(cat redeem.err)"
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db --in good.tok 2>/dev/null
    expect 0 "$tool" redeem --key issuer.pub --store mixed.db --in batch.tok --base64 \
        --durability normal 2>/dev/null
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db?durability=normal --in batch.tok \
        --base64 2>/dev/null

    # Twelve spent tokens: ten named, the rest counted; --verbose names all,
    # --quiet leaves out the summary but not the refusals.
    { cat good.tok; for _ in 1 2 3 4 5 6 7 8 9 10 11; do strip_header good.tok; done; } >twelve.tok
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db --in twelve.tok 2>twelve.err
    [ "$(grep -c "record [0-9]*: already spent$" twelve.err)" -eq 10 ] || fail "ten refusals named: $(cat twelve.err)"
    grep -qx 'chaum-token: twelve.tok: … and 2 more' twelve.err || fail "$(cat twelve.err)"
    grep -qx 'chaum-token: twelve.tok: 12 tokens: 0 accepted, 12 already spent' twelve.err ||
        fail "the summary of twelve: $(cat twelve.err)"
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db --in twelve.tok --verbose 2>all.err
    [ "$(grep -c "record [0-9]*: already spent$" all.err)" -eq 12 ] || fail "--verbose names every refusal"
    expect 2 "$tool" redeem --key issuer.pub --store mixed.db --in twelve.tok --quiet 2>quiet.err
    [ "$(wc -l <quiet.err)" -eq 11 ] && ! grep -q '12 tokens' quiet.err ||
        fail "--quiet keeps the refusals only: $(cat quiet.err)"

    # -v (--verbose) says what became of every record, passed ones too, in
    # order; without it a batch that passed says nothing of its records. Each
    # case runs on a store of its own, its key retired first where it says so.
    # The expected lines are patterns, split at ';'.
    local r='chaum-token: mixed.tok: record' row want setup command lines got
    local verbose_cases=(
        "0|fresh|redeem --key issuer.pub --store case.db --in good.tok|"
        "0|fresh|redeem -v --key issuer.pub --store case.db --in good.tok|chaum-token: good.tok: record 1: accepted"
        "2|fresh|redeem --verbose --key issuer.pub --store case.db --in mixed.tok|$r 1: accepted;$r 2: ?*;$r 3: already spent;chaum-token: mixed.tok: 3 tokens: 1 accepted, 1 invalid, 1 already spent"
        "2|fresh|redeem -v --quiet --key issuer.pub --store case.db --in mixed.tok|$r 1: accepted;$r 2: ?*;$r 3: already spent"
        "1|retired|redeem -v --key issuer.pub --store case.db --in mixed.tok|$r 1: key retired on 20*;$r 2: key retired on 20*;$r 3: key retired on 20*;chaum-token: issuer.pub: key retired on 20*"
        "1|retired|redeem --key issuer.pub --store case.db --in mixed.tok|chaum-token: issuer.pub: key retired on 20*"
        "1|fresh|verify -v --key issuer.pub --in mixed.tok|$r 1: valid;$r 2: ?*;$r 3: valid;chaum-token: mixed.tok: 3 tokens: 2 valid, 1 invalid"
    )
    for row in "${verbose_cases[@]}"; do
        IFS='|' read -r want setup command lines <<<"$row"
        rm -f case.db*
        "$tool" store init --store case.db >/dev/null
        [ "$setup" = fresh ] || "$tool" retire --scheme RSABSSA-SHA384-PSS-Randomized \
            --key issuer.pub --store case.db --yes >/dev/null
        # shellcheck disable=SC2086
        expect "$want" "$tool" $command >/dev/null 2>err.txt
        mapfile -t got <err.txt
        IFS=';' read -r -a lines <<<"$lines"
        [ "${#got[@]}" -eq "${#lines[@]}" ] || fail "$command says: $(cat err.txt)"
        for i in "${!lines[@]}"; do
            # shellcheck disable=SC2053
            [[ "${got[$i]}" == ${lines[$i]} ]] || fail "$command, line $((i + 1)): ${got[$i]}"
        done
    done

    # A file of the legacy format, without a header, reads with --scheme.
    expect 0 "$tool" verify --key issuer.pub --in legacy.tok --scheme RSABSSA-SHA384-PSS-Randomized \
        >/dev/null
    expect 0 "$tool" verify --key issuer.pub --in chaum.tok >/dev/null

    # A retired key's tokens are refused for good (tests/store/tool_store.sh
    # has the rest).
    expect 64 "$tool" retire --key issuer.pub --store mixed.db 2>err.txt
    grep -q "names no scheme" err.txt || fail "retire guesses the scheme: $(cat err.txt)"
    local plain=(--scheme RSABSSA-SHA384-PSS-Randomized)
    expect 64 "$tool" retire "${plain[@]}" --key issuer.pub --store mixed.db 2>/dev/null
    expect 0 "$tool" retire "${plain[@]}" --key issuer.pub --store mixed.db --yes >/dev/null
    expect 1 "$tool" redeem --key issuer.pub --store mixed.db --in good.tok 2>/dev/null

    # A client's command given the issuer's private key warns, in one line,
    # and goes on; the issuer's and the verifier's commands say nothing.
    local warning="chaum-token: issuer.pem: warning: holds the issuer's private key: the client"
    warning+=" needs only the public key (chaum-token public-key --key issuer.pem writes it)"
    local client_commands=(
        "request --key issuer.pem --state pk.state --out pk.req"
        "finalize --key issuer.pem --state wallet.state --in response.bin --out pk.tok"
        "verify --key issuer.pem --in good.tok"
    )
    for command in "${client_commands[@]}"; do
        # shellcheck disable=SC2086
        "$tool" $command >/dev/null 2>err.txt || fail "$command: $(cat err.txt)"
        [ "$(cat err.txt)" = "$warning" ] || fail "$command warns: $(cat err.txt)"
    done
    "$tool" store init --store pk.db >/dev/null
    { "$tool" sign --key issuer.pem --in pk.req --out pk.resp &&
        "$tool" finalize --key issuer.pub --state pk.state --in pk.resp --out pk-pub.tok &&
        "$tool" redeem --key issuer.pem --store pk.db --in pk-pub.tok; } 2>err.txt ||
        fail "a token of a request made on the private key: $(cat err.txt)"
    [ ! -s err.txt ] || fail "the issuer's and the verifier's commands warn: $(cat err.txt)"

    # Every subcommand explains itself; the program tells its version.
    for sub in keygen public-key key-id request sign finalize verify redeem retire "store init"; do
        # shellcheck disable=SC2086
        "$tool" $sub --help | grep -- '--' >/dev/null || fail "$sub --help"
    done
    "$tool" --version | grep -qE '^chaum-token [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
    "$tool" --help | grep redeem >/dev/null || fail "--help lists the subcommands"

    # --force replaces a key, atomically; a key goes to standard output too.
    expect 0 "$tool" keygen --bits 1024 --out other.pem --force
    "$tool" keygen --bits 1024 --out - | grep 'BEGIN PRIVATE KEY' >/dev/null || fail "keygen --out -"
    expect 0 "$tool" public-key --key other.pem --out other.pub --force
    if compgen -G '*.??????' >/dev/null; then
        fail "temporary files were left: $(echo *.??????)"
    fi
}

# rfc_variant TOOL VARIANT [--info TEXT]: two tokens of the variant, base64
# for one half of the variants, through every step; each spent once.
rfc_variant() {
    local tool="$1" variant="$2"
    shift 2
    local opts=(--scheme "$variant" "$@") format=()
    [[ "$variant" == *PSSZERO* ]] && format=(--base64)
    "$tool" request "${opts[@]}" "${format[@]}" --key rfc.pub --state "$variant.state" \
        --out "$variant.req" --count 2
    "$tool" sign "${opts[@]}" "${format[@]}" --key rfc.pem --in "$variant.req" --out "$variant.resp"
    "$tool" finalize "${format[@]}" --key rfc.pub --state "$variant.state" --in "$variant.resp" \
        --out "$variant.tok"
    "$tool" verify "${opts[@]}" "${format[@]}" --key rfc.pub --in "$variant.tok" >"$variant.msg"
    grep -qvE '^[0-9a-f]{64}$' "$variant.msg" && fail "$variant: a random message is 32 bytes"
    [ "$(sort -u "$variant.msg" | wc -l)" -eq 2 ] || fail "$variant: two messages"
    # The scheme and the metadata come from the token file.
    expect 0 "$tool" redeem "${format[@]}" --key rfc.pub --store rfc.db --in "$variant.tok" \
        2>/dev/null
    expect 2 "$tool" redeem "${format[@]}" --key rfc.pub --store rfc.db --in "$variant.tok" \
        2>/dev/null
}

rfc() {
    local tool="$1" fixture="$2" variant
    work="$(mktemp -d "$fixture.rfc.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"
    "$tool" store init --store rfc.db >/dev/null
    "$tool" store init --store same.db >/dev/null
    for variant in RSABSSA-SHA384-PSS-Randomized RSABSSA-SHA384-PSSZERO-Randomized \
        RSABSSA-SHA384-PSS-Deterministic RSABSSA-SHA384-PSSZERO-Deterministic; do
        rfc_variant "$tool" "$variant"
    done
    for variant in RSAPBSSA-SHA384-PSS-Randomized RSAPBSSA-SHA384-PSSZERO-Randomized \
        RSAPBSSA-SHA384-PSS-Deterministic RSAPBSSA-SHA384-PSSZERO-Deterministic; do
        rfc_variant "$tool" "$variant" --info-hex 65706f63682d37
        # The metadata is part of the token: under other metadata it is not valid.
        local format=()
        [[ "$variant" == *PSSZERO* ]] && format=(--base64)
        expect 65 "$tool" verify --scheme "$variant" --info epoch-8 "${format[@]}" --key rfc.pub \
            --in "$variant.tok" 2>/dev/null
    done

    # A given message: the token shows it; under a Randomized variant one
    # message in several requests makes tokens that are spent apart.
    local d=(--scheme RSABSSA-SHA384-PSS-Deterministic)
    "$tool" request "${d[@]}" --key rfc.pub --state given.state --out given.req --message 68656c6c6f
    "$tool" sign "${d[@]}" --key rfc.pem --in given.req --out given.resp
    "$tool" finalize --key rfc.pub --state given.state --in given.resp --out given.tok
    [ "$("$tool" verify "${d[@]}" --key rfc.pub --in given.tok)" = 68656c6c6f ] ||
        fail "verify prints the message without its prefix"
    local r=(--scheme RSABSSA-SHA384-PSS-Randomized)
    "$tool" request "${r[@]}" --key rfc.pub --state same.state --out same.req --count 2 \
        --message 68656c6c6f
    "$tool" sign "${r[@]}" --key rfc.pem --in same.req --out same.resp
    "$tool" finalize --key rfc.pub --state same.state --in same.resp --out same.tok
    [ "$("$tool" verify "${r[@]}" --key rfc.pub --in same.tok | sort -u)" = 68656c6c6f ] ||
        fail "both tokens show the message"
    expect 0 "$tool" redeem "${r[@]}" --key rfc.pub --store same.db --in same.tok

    # A key of safe primes for partially blind RSA, made on the spot.
    local pb=(--scheme RSAPBSSA-SHA384-PSS-Deterministic --info x)
    "$tool" keygen --safe-primes --bits 1024 --out safe.pem
    "$tool" public-key --key safe.pem --out safe.pub
    "$tool" request "${pb[@]}" --key safe.pub --state safe.state --out safe.req
    "$tool" sign "${pb[@]}" --key safe.pem --in safe.req --out safe.resp
    "$tool" finalize --key safe.pub --state safe.state --in safe.resp --out safe.tok
    expect 0 "$tool" verify "${pb[@]}" --key safe.pub --in safe.tok >/dev/null
}

# Bytes of the hex string on standard input.
unhex() {
    printf '%b' "$(sed 's/../\\x&/g')"
}

# base64url of standard input, padded as the header values carry it.
base64url() {
    base64 -w0 | tr '+/' '-_'
}

# The hex value of FIELD in the first vector of the JSON file VECTORS.
vector_field() {
    sed -n "/\"$2\": \"/{s/.*\"$2\": \"\([0-9a-f]*\)\".*/\1/p;q}" "$1"
}

# The token type of a Privacy Pass scheme, in hex as od prints it.
token_type() {
    [ "$1" = privacypass-metadata ] && echo da7a || echo 0002
}

# privacypass_scheme TOOL SCHEME KEY PUBLIC [REQUEST OPTIONS...]: two tokens
# through every step, as a token file and as Authorization values; the
# tokens spend once whichever form they come in.
privacypass_scheme() {
    local tool="$1" scheme="$2" key="$3" pub="$4" format=()
    shift 4
    [ "$scheme" = privacypass-zero ] && format=(--base64)
    "$tool" public-key --scheme "$scheme" --format spki-pss --key "$key" --out "$pub"
    "$tool" challenge --scheme "$scheme" --issuer issuer.example --origin-info a.example \
        --origin-info b.example --redemption-context "$(printf '%064d' 7)" --key "$pub" \
        >"$scheme.www"
    "$tool" request --scheme "$scheme" --challenge @"$scheme.www" --key "$pub" "${format[@]}" \
        --state "$scheme.state" --out "$scheme.req" --count 2 --quiet "$@"
    "$tool" sign --key "$key" --in "$scheme.req" --out "$scheme.resp" "${format[@]}" --quiet "$@"
    "$tool" finalize --key "$pub" --state "$scheme.state" --in "$scheme.resp" "${format[@]}" \
        --out "$scheme.tok" --quiet
    "$tool" finalize --key "$pub" --state "$scheme.state" --in "$scheme.resp" "${format[@]}" \
        --out - --format authorization --quiet >"$scheme.auth"
    [ "$(grep -c '^PrivateToken token="[A-Za-z0-9_=-]*"' "$scheme.auth")" -eq 2 ] ||
        fail "$scheme: an Authorization value per line: $(cat "$scheme.auth")"
    grep -q $'\r' "$scheme.auth" && fail "$scheme: Authorization values end in a newline alone"
    # A raw TokenRequest and TokenResponse, each the whole file, make a token
    # as the files of records do.
    "$tool" request --scheme "$scheme" --challenge @"$scheme.www" --key "$pub" "${format[@]}" \
        --state "$scheme-raw.state" --out "$scheme.raw-req" --format raw "$@"
    [ "$(head -c 2 "$scheme.raw-req" | od -An -tx1 | tr -d ' ')" = "$(token_type "$scheme")" ] ||
        fail "$scheme: a raw request starts with its token type"
    "$tool" sign --scheme "$scheme" --key "$key" --in "$scheme.raw-req" --out "$scheme.raw-resp" \
        --format raw "$@"
    [ "$(stat -c %s "$scheme.raw-resp")" -eq 256 ] || fail "$scheme: a raw response is Nk bytes"
    "$tool" finalize --key "$pub" --state "$scheme-raw.state" --in "$scheme.raw-resp" \
        "${format[@]}" --out "$scheme.raw-auth" --format raw,authorization
    expect 0 "$tool" redeem --scheme "$scheme" --challenge @"$scheme.www" --key "$pub" \
        --store pp.db --in "$scheme.raw-auth"
    expect 2 "$tool" redeem --scheme "$scheme" --challenge @"$scheme.www" --key "$pub" \
        --store pp.db --in "$scheme.raw-auth" 2>/dev/null
    "$tool" verify --scheme "$scheme" --challenge @"$scheme.www" --key "$pub" --in "$scheme.tok" \
        "${format[@]}" --quiet >"$scheme.nonces"
    [ "$(grep -cE '^[0-9a-f]{64}$' "$scheme.nonces")" -eq 2 ] &&
        [ "$(sort -u "$scheme.nonces" | wc -l)" -eq 2 ] || fail "$scheme: two distinct nonces"
    # The token file names its scheme; the Authorization values need it only
    # for the mode PSSZERO, which the challenge's type does not tell.
    expect 0 "$tool" redeem --challenge @"$scheme.www" --key "$pub" --store pp.db \
        --in "$scheme.tok" "${format[@]}" --quiet
    local auth_scheme=()
    [ "$scheme" = privacypass-zero ] && auth_scheme=(--scheme "$scheme")
    expect 2 "$tool" redeem "${auth_scheme[@]}" --challenge @"$scheme.www" --key "$pub" \
        --store pp.db --in - --quiet <"$scheme.auth" 2>/dev/null
}

# Privacy Pass: each scheme end to end; the RFC 9578 vector's key, challenge
# and token through the tool; the store keeps the tokens under the token key
# id.
privacypass() {
    local tool="$1" fixture="$2" vectors="$3"
    work="$(mktemp -d "$fixture.privacypass.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"
    "$tool" store init --store pp.db >/dev/null
    privacypass_scheme "$tool" privacypass issuer.pem pss.pub
    privacypass_scheme "$tool" privacypass-zero issuer.pem zero.pub
    privacypass_scheme "$tool" privacypass-metadata rfc.pem metadata.pub --extensions-hex 0000
    # challenge takes its scheme from the key file's token-type line too.
    [ "$("$tool" challenge --issuer issuer.example --key md.pub)" = "$(cat md.www)" ] ||
        fail "challenge of a 0xDA7A key file: $("$tool" challenge --issuer issuer.example --key md.pub)"
    # The Extensions list every --help shows works as it is written.
    local example
    example="$("$tool" request --help | sed -n 's/.* e\.g\. \([0-9a-f]*\):.*/\1/p')"
    [ -n "$example" ] || fail "request --help shows no Extensions list"
    for sub in sign finalize verify redeem fetch; do
        "$tool" $sub --help | grep -F "e.g. $example:" >/dev/null || fail "$sub --help: another example"
    done
    "$tool" request --challenge @privacypass-metadata.www --key metadata.pub --state ex.state \
        --out ex.req --extensions-hex "$example"
    "$tool" sign --key rfc.pem --in ex.req --out ex.resp --extensions-hex "$example"
    "$tool" finalize --key metadata.pub --state ex.state --in ex.resp --out ex.auth \
        --format authorization
    grep -qF "extensions=\"$(printf '%s' "$example" | unhex | base64url)\"" ex.auth ||
        fail "the token carries the example's extensions: $(cat ex.auth)"
    expect 0 "$tool" verify --challenge @privacypass-metadata.www --key metadata.pub \
        --in ex.auth >/dev/null
    [ "$("$tool" key-id --privacypass --key zero.pub --scheme privacypass-zero)" != \
        "$("$tool" key-id --privacypass --key pss.pub)" ] || fail "each mode has a key id of its own"
    "$tool" retire --scheme privacypass --key issuer.pem --store pp.db --yes >retired.txt
    grep -q "retired key $("$tool" key-id --privacypass --key issuer.pem | cut -c1-16) .*dropped 3 spent tokens" \
        retired.txt || fail "the store keeps tokens under the token key id: $(cat retired.txt)"

    # A challenge without token-key is one for the key given; one with a
    # redemption context of 16 bytes before it is skipped.
    local keyless bad
    keyless="$(sed 's/, token-key="[^"]*"//' privacypass.www)"
    bad="$(printf '\x00\x02\x00\x01i\x10%016d\x00\x00' 0 | base64 -w0)"
    expect 0 "$tool" request --challenge "PrivateToken challenge=\"$bad\", $keyless" \
        --key pss.pub --state keyless.state --out keyless.req --quiet
    expect 0 "$tool" sign --key issuer.pem --in keyless.req --out keyless.resp --quiet
    expect 0 "$tool" finalize --key pss.pub --state keyless.state --in keyless.resp \
        --out keyless.tok --quiet
    expect 0 "$tool" verify --challenge "$keyless" --key pss.pub --in keyless.tok --quiet

    # A key made for a Privacy Pass scheme says so, and its public key file
    # too; retire takes the token key id from either file alone, and refuses
    # another --scheme.
    "$tool" keygen --scheme privacypass-zero --out made.pem
    [ "$(head -2 made.pem)" = $'token-type: 0x0002\nmode: psszero' ] ||
        fail "keygen's key lines: $(head -2 made.pem)"
    "$tool" public-key --key made.pem --out made.pub
    [ "$(head -2 made.pub)" = $'token-type: 0x0002\nmode: psszero' ] && grep -q "BEGIN PUBLIC" made.pub ||
        fail "public-key carries the scheme to the token key: $(cat made.pub)"
    local made_id
    made_id="$("$tool" key-id --scheme privacypass-zero --key made.pem | cut -c1-16)"
    for key in made.pem made.pub; do
        expect 64 "$tool" retire --key "$key" --store pp.db 2>err.txt
        grep -q "of key $made_id from" err.txt || fail "retire $key: $(cat err.txt)"
    done
    expect 65 "$tool" retire --scheme privacypass --key made.pem --store pp.db 2>err.txt
    grep -q "a key of the scheme privacypass-zero" err.txt || fail "$(cat err.txt)"

    # The vector's published key: read in the RSASSA-PSS form, PEM or DER, as
    # the RSA key it holds; its token key id is SHA-256 of the DER.
    vector_field "$vectors" pkS | unhex >pks.der
    vector_field "$vectors" skS | unhex >sks.pem
    "$tool" public-key --format spki-pss --key sks.pem --out ours.pub
    [ "$(head -2 ours.pub)" = $'token-type: 0x0002\nmode: pss' ] ||
        fail "the token key's file says its scheme: $(head -2 ours.pub)"
    grep -v -e ----- -e : ours.pub | base64 -d | cmp -s - pks.der ||
        fail "the token key written is the vector's"
    [ "$("$tool" key-id --privacypass --key pks.der)" = "$(sha256sum pks.der | cut -c1-64)" ] ||
        fail "the token key id of a published key is SHA-256 of its bytes"
    [ "$("$tool" key-id --key pks.der)" = "$("$tool" key-id --key sks.pem)" ] ||
        fail "a published key and its private key have one project key id"
    printf 'PrivateToken challenge="%s", token-key="%s"\n' \
        "$(vector_field "$vectors" token_challenge | unhex | base64url)" \
        "$(base64url <pks.der)" >vector.www
    printf 'PrivateToken token="%s"\n' "$(vector_field "$vectors" token | unhex | base64url)" \
        >vector.auth
    [ "$("$tool" verify --challenge @vector.www --key pks.der --in vector.auth)" = \
        "$(vector_field "$vectors" nonce)" ] || fail "the vector's token verifies and shows its nonce"
    expect 0 "$tool" verify --challenge @vector.www --key sks.pem --in vector.auth >/dev/null
}

# The hex of FIELD in the first object of the JSON file FILE, or the hex
# strings of its list FIELD, one a line. sed reads all the matches: a head
# that left early would kill grep with SIGPIPE, which pipefail reports.
kat_field() {
    grep -oE "\"$2\": ?\"[0-9a-f]*\"" "$1" | sed -n '1s/.*"\([0-9a-f]*\)"$/\1/p'
}
kat_list() {
    grep -oE "\"$2\": ?\[[^]]*\]" "$1" | sed -n 1p | grep -oE '[0-9a-f]{16,}'
}

# A VOPRF key's text block of the hex scalar SKS, in GROUP's name.
voprf_key_text() {
    echo "-----BEGIN PRIVACYPASS VOPRF $1 PRIVATE KEY-----"
    printf '%s' "$2" | unhex | base64 -w0
    printf '\n-----END PRIVACYPASS VOPRF %s PRIVATE KEY-----\n' "$1"
}

# The WWW-Authenticate value of the hex challenge and token key.
www_of() {
    printf 'PrivateToken challenge="%s", token-key="%s"\n' "$(printf '%s' "$1" | unhex | base64url)" \
        "$(printf '%s' "$2" | unhex | base64url)"
}

# voprf_scheme TOOL SCHEME TYPE GROUP NE NS FIXED_KEY SINGLE AMORTIZED: a
# key made and its files, a batch of 10 through every step, single and
# batched raw messages of their sizes, the private key's warnings; then the
# vectors: the fixed key's token key and a token of SINGLE, the evaluations
# and tokens of AMORTIZED's first batch.
voprf_scheme() {
    local tool="$1" scheme="$2" type="$3" group="$4" ne="$5" ns="$6" fixed="$7" single="$8"
    local amortized="$9"
    "$tool" keygen --scheme "$scheme" --out "$scheme.pem"
    [ "$(head -n 2 "$scheme.pem" | sed -n 1p)" = "token-type: $type" ] &&
        grep -qx -- "-----BEGIN PRIVACYPASS VOPRF $group PRIVATE KEY-----" "$scheme.pem" ||
        fail "$scheme: keygen's key file: $(cat "$scheme.pem")"
    [ "$(stat -c %a "$scheme.pem")" = 600 ] || fail "$scheme: a private key of mode 0600"
    "$tool" public-key --key "$scheme.pem" --out "$scheme.pub"
    [ "$(head -n 1 "$scheme.pub")" = "token-type: $type" ] &&
        grep -qx -- "-----BEGIN PRIVACYPASS VOPRF $group PUBLIC KEY-----" "$scheme.pub" ||
        fail "$scheme: public-key: $(cat "$scheme.pub")"
    grep -v -e ----- -e : "$scheme.pub" | base64 -d >"$scheme.element"
    [ "$(stat -c %s "$scheme.element")" -eq "$ne" ] || fail "$scheme: the token key is Ne bytes"
    local id
    id="$(sha256sum "$scheme.element" | cut -c1-64)"
    for args in "--key $scheme.pem" "--key $scheme.pub" "--privacypass --key $scheme.pem"; do
        # shellcheck disable=SC2086
        [ "$("$tool" key-id $args)" = "$id" ] || fail "$scheme: key-id $args is SHA-256 of pkI"
    done
    "$tool" challenge --issuer issuer.example --origin-info origin.example --key "$scheme.pub" \
        >"$scheme.www"
    local on=(--challenge @"$scheme.www")

    # A batch of 10: one request, one state, one response, ten tokens.
    "$tool" request "${on[@]}" --key "$scheme.pub" --state "$scheme.state" --out "$scheme.req" \
        --count 10 --base64
    [ "$(wc -l <"$scheme.req")" -eq 2 ] || fail "$scheme: one request for the batch"
    "$tool" sign --key "$scheme.pem" --in "$scheme.req" --out "$scheme.resp" --base64
    "$tool" finalize --key "$scheme.pub" --state "$scheme.state" --in "$scheme.resp" \
        --out "$scheme.tok" --base64
    "$tool" finalize --key "$scheme.pub" --state "$scheme.state" --in "$scheme.resp" \
        --out "$scheme.auth" --base64 --format authorization
    [ "$(wc -l <"$scheme.tok")" -eq 11 ] && [ "$(wc -l <"$scheme.auth")" -eq 10 ] ||
        fail "$scheme: ten tokens of the batch"
    "$tool" verify "${on[@]}" --key "$scheme.pem" --in "$scheme.tok" --base64 --quiet \
        >"$scheme.nonces"
    [ "$(grep -cE '^[0-9a-f]{64}$' "$scheme.nonces")" -eq 10 ] &&
        [ "$(sort -u "$scheme.nonces" | wc -l)" -eq 10 ] || fail "$scheme: ten distinct nonces"
    expect 0 "$tool" redeem "${on[@]}" --key "$scheme.pem" --store ../voprf.db --in "$scheme.auth" \
        --quiet
    expect 2 "$tool" redeem "${on[@]}" --key "$scheme.pem" --store ../voprf.db --in "$scheme.tok" \
        --base64 --quiet 2>/dev/null

    # Raw messages: a TokenRequest of 3 + Ne bytes and its TokenResponse of
    # Ne + 2 Ns; a batch of 4 of 3 bytes, the elements' length (one byte
    # below 64, else two) and 4 Ne, and its response of the length, 4 Ne and
    # 2 Ns.
    local raw=(--format raw --key "$scheme.pub")
    "$tool" request "${on[@]}" "${raw[@]}" --state one.state --out one.req
    "$tool" sign --format raw --key "$scheme.pem" --in one.req --out one.resp
    [ "$(stat -c %s one.req)" -eq $((3 + ne)) ] && [ "$(stat -c %s one.resp)" -eq $((ne + 2 * ns)) ] ||
        fail "$scheme: raw sizes $(stat -c %s one.req) and $(stat -c %s one.resp)"
    "$tool" finalize --key "$scheme.pub" --state one.state --in one.resp --out one.auth \
        --format raw,authorization
    "$tool" request "${on[@]}" "${raw[@]}" --state four.state --out four.req --count 4
    "$tool" sign --format raw --key "$scheme.pem" --in four.req --out four.resp
    local length=2
    [ $((4 * ne)) -lt 64 ] && length=1
    [ "$(stat -c %s four.req)" -eq $((3 + length + 4 * ne)) ] &&
        [ "$(stat -c %s four.resp)" -eq $((length + 4 * ne + 2 * ns)) ] ||
        fail "$scheme: raw batch sizes $(stat -c %s four.req) and $(stat -c %s four.resp)"
    "$tool" finalize --key "$scheme.pub" --state four.state --in four.resp --out four.auth \
        --format raw,authorization
    [ "$(wc -l <four.auth)" -eq 4 ] || fail "$scheme: four tokens of a raw batch"
    cat one.auth four.auth >five.auth
    expect 0 "$tool" redeem "${on[@]}" --key "$scheme.pem" --store ../voprf.db --in five.auth --quiet

    # The client needs the public key alone, and is told so; the verifier
    # needs the private key and is not.
    local warning="chaum-token: $scheme.pem: warning: holds the issuer's private key: the client"
    warning+=" needs only the public key (chaum-token public-key --key $scheme.pem writes it)"
    "$tool" request "${on[@]}" --key "$scheme.pem" --state pk.state --out pk.req 2>err.txt
    [ "$(cat err.txt)" = "$warning" ] || fail "$scheme: request warns: $(cat err.txt)"
    "$tool" verify "${on[@]}" --key "$scheme.pem" --in "$scheme.tok" --base64 --quiet \
        >/dev/null 2>err.txt
    [ ! -s err.txt ] || fail "$scheme: verify warns: $(cat err.txt)"

    # The vectors: the fixed key's token key, and a token of the vector's
    # key and challenge shows its nonce.
    { echo "token-type: $type"; cat "$fixed"; } >fixed.pem
    "$tool" public-key --key fixed.pem --out fixed.pub
    [ "$(grep -v -e ----- -e : fixed.pub | base64 -d | od -An -tx1 | tr -d ' \n')" = \
        "$(kat_field "$single" pkS)" ] || fail "$scheme: the fixed key's token key is the vector's"
    www_of "$(kat_field "$single" token_challenge)" "$(kat_field "$single" pkS)" >single.www
    printf 'PrivateToken token="%s"\n' "$(kat_field "$single" token | unhex | base64url)" \
        >single.auth
    [ "$("$tool" verify --challenge @single.www --key fixed.pem --in single.auth)" = \
        "$(kat_field "$single" nonce)" ] || fail "$scheme: the vector's token verifies"
    # The amortized vector: its request's elements evaluate to the vector's
    # (the proof is drawn afresh), and its tokens verify.
    voprf_key_text "$group" "$(kat_field "$amortized" skS)" >batch.pem
    www_of "$(kat_field "$amortized" token_challenge)" "$(kat_field "$amortized" pkS)" >batch.www
    kat_field "$amortized" token_request | unhex >batch.req
    "$tool" sign --scheme "$scheme" --format raw --key batch.pem --in batch.req --out batch.resp
    local evaluated
    evaluated="$(kat_field "$amortized" token_response)"
    [ "$(head -c $(($(stat -c %s batch.resp) - 2 * ns)) batch.resp | od -An -tx1 | tr -d ' \n')" = \
        "${evaluated:0:$((${#evaluated} - 4 * ns))}" ] ||
        fail "$scheme: the batch's evaluated elements are the vector's"
    kat_list "$amortized" tokens | while read -r token; do
        printf 'PrivateToken token="%s"\n' "$(printf '%s' "$token" | unhex | base64url)"
    done >batch.auth
    [ "$("$tool" verify --scheme "$scheme" --challenge @batch.www --key batch.pem --in batch.auth \
        --quiet)" = "$(kat_list "$amortized" nonces)" ] || fail "$scheme: the batch's tokens verify"
}

# Privacy Pass's VOPRF types end to end, and their vectors.
privacypass_voprf() {
    local tool="$1" fixture="$2" keys="$3" kat="$4"
    work="$(mktemp -d "$fixture.voprf.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"
    "$tool" store init --store voprf.db >/dev/null
    # Each scheme in a folder of its own, on the one store.
    mkdir p384 ristretto255
    (cd p384 && voprf_scheme "$tool" privacypass-voprf-p384 0x0001 P384 49 48 \
        "$keys/voprf-p384.pem" "$kat/../priv_verif_rfc9578.go.json" "$kat/amortized_p384_go.json")
    (cd ristretto255 && voprf_scheme "$tool" privacypass-voprf-ristretto255 0x0005 RISTRETTO255 \
        32 32 "$keys/voprf-ristretto255.pem" "$kat/private_ristretto255_go.json" \
        "$kat/amortized_ristretto255_go.json")
}

# The progress bar: on a terminal for a large batch, never with --quiet, never
# when standard error is not a terminal. script(1) gives the run a terminal.
progress() {
    local tool="$1" fixture="$2" count=300
    work="$(mktemp -d "$fixture.progress.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"
    local request="'$tool' request --key issuer.pub --count $count --force"
    script -qec "$request --state a.state --out a.req" /dev/null >tty.out
    grep -Eq "request \[[# ]*\] [0-9]+/$count" tty.out || fail "a large batch shows its progress"
    script -qec "$request --state b.state --out b.req --quiet" /dev/null >quiet.out
    grep -q "/$count" quiet.out && fail "--quiet shows no progress"
    "$tool" request --key issuer.pub --count "$count" --state c.state --out c.req 2>piped.err
    grep -q "/$count" piped.err && fail "no progress when standard error is not a terminal"
    return 0
}

# A token file made through the library is one the tool redeems, and the
# reverse; either way the store holds one token, under one id.
library() {
    local tool="$1" fixture="$2" peer="$3"
    work="$(mktemp -d "$fixture.library.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    cp -r "$fixture/." "$work"
    cd "$work"
    "$peer" issue issuer.pem library.tok
    "$tool" store init --store shared.db >/dev/null
    expect 0 "$tool" redeem --key issuer.pub --store shared.db --in library.tok
    expect 2 "$peer" redeem issuer.pub shared.db library.tok >/dev/null
    expect 0 "$peer" redeem issuer.pub shared.db good.tok >/dev/null
    expect 2 "$tool" redeem --key issuer.pub --store shared.db --in good.tok 2>/dev/null
}

case "${1:-}" in
setup) setup "$2" "$3" "$4" ;;
progress) progress "$2" "$3" ;;
rfc) rfc "$2" "$3" ;;
case) run_case "$2" "$3" "$4" "$5" ;;
batches) batches "$2" "$3" ;;
library) library "$2" "$3" "$4" ;;
privacypass) privacypass "$2" "$3" "$4" ;;
voprf) privacypass_voprf "$2" "$3" "$4" "$5" ;;
*) fail "usage: tool_test.sh setup|case|batches|rfc|privacypass|voprf|progress|library ..." ;;
esac

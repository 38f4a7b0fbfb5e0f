#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The example systemd units of the daemons, checked by systemd-analyze: each
# verifies (its syntax, its executable, its manual page) with ExecStart on
# the daemon just built, and its exposure stays low (systemd-analyze
# security, 0 to 10, here at most 2). Skipped (77) where systemd-analyze is
# not installed.
#   systemd_units.sh UNITS_DIR MAN_DIR CHAUM_ISSUER CHAUM_ORIGIN WORKDIR
set -euo pipefail
units="$1" man_dir="$2" issuer="$(realpath "$3")" origin="$(realpath "$4")" work="$5"
most_exposure=2.0

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed; skipped"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work/man/man8"
cp "$man_dir"/chaum-issuer.8 "$man_dir"/chaum-origin.8 "$work/man/man8/"
for name in issuer origin; do
    program="$issuer"
    [ "$name" = origin ] && program="$origin"
    sed "s|/usr/local/sbin/chaum-$name|$program|" "$units/chaum-$name.service" \
        >"$work/chaum-$name.service"
done
MANPATH="$work/man" systemd-analyze verify "$work/chaum-issuer.service" "$work/chaum-origin.service"
echo "ok   both units verify"
if ! systemd-analyze security --help 2>/dev/null | grep -- '--offline' >/dev/null; then
    echo "systemd-analyze security has no --offline here; exposure not checked"
    exit 0
fi
for name in issuer origin; do
    level="$(systemd-analyze security --offline=yes "$work/chaum-$name.service" 2>/dev/null |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
    [ -n "$level" ] || { echo "FAIL chaum-$name: no exposure level" >&2; exit 1; }
    awk -v l="$level" -v m="$most_exposure" 'BEGIN { exit !(l <= m) }' ||
        { echo "FAIL chaum-$name: exposure $level, above $most_exposure" >&2; exit 1; }
    echo "ok   chaum-$name exposure $level"
done

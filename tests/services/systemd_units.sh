#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The daemons' example systemd units as `cmake --install` writes them: for
# each prefix of the table, the units name that install's programs and its
# configuration folder (GNUInstallDirs' rules: /usr keeps it in /etc, /opt/x
# in /etc/opt/x) and nothing is left unwritten. The units installed under a
# temporary prefix, on the daemons installed beside them, are then checked by
# systemd-analyze: each verifies (its syntax, its executable, its manual page)
# and its exposure stays low (systemd-analyze security, 0 to 10, here at most
# 2); that part is skipped where systemd-analyze is not installed.
#   systemd_units.sh BUILD_DIR WORKDIR
set -euo pipefail
build="$1" work="$2"
most_exposure=2.0

rm -rf "$work"
mkdir -p "$work"
live="$work/prefix"

# prefix | DESTDIR (staged) or none | programs | configuration
cases=(
    "/usr|$work/stage-usr|/usr/sbin|/etc/chaum"
    "/opt/x|$work/stage-opt|/opt/x/sbin|/etc/opt/x/chaum"
    "$live||$live/sbin|$live/etc/chaum"
)
for row in "${cases[@]}"; do
    IFS='|' read -r prefix destdir sbin conf <<<"$row"
    DESTDIR="$destdir" cmake --install "$build" --component services --prefix "$prefix" >/dev/null
    examples="$destdir$prefix/share/doc/chaum/examples"
    for name in issuer origin; do
        unit="$examples/chaum-$name.service"
        grep -qx "ExecStart=$sbin/chaum-$name .*" "$unit" ||
            { echo "FAIL $unit: ExecStart does not name $sbin/chaum-$name" >&2; exit 1; }
        test -x "$destdir$sbin/chaum-$name" ||
            { echo "FAIL $destdir$sbin/chaum-$name is not installed" >&2; exit 1; }
        ! grep -n '@[A-Z_]*@\|/usr/local\|/etc/chaum/' "$unit" | grep -v "$conf/" ||
            { echo "FAIL $unit names a path not of the install" >&2; exit 1; }
    done
    grep -q -- "--key-dir $conf/issuer/keys " "$examples/chaum-issuer.service"
    grep -qx "LoadCredential=pgpass:$conf/origin/pgpass" "$examples/chaum-origin.service"
    echo "ok   prefix $prefix: units name $sbin and $conf"
done

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed; verify and exposure skipped"
    exit 0
fi
units="$live/share/doc/chaum/examples"
MANPATH="$live/share/man" systemd-analyze verify "$units/chaum-issuer.service" \
    "$units/chaum-origin.service"
echo "ok   both installed units verify"
if ! systemd-analyze security --help 2>/dev/null | grep -- '--offline' >/dev/null; then
    echo "systemd-analyze security has no --offline here; exposure not checked"
    exit 0
fi
for name in issuer origin; do
    level="$(systemd-analyze security --offline=yes "$units/chaum-$name.service" 2>/dev/null |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
    [ -n "$level" ] || { echo "FAIL chaum-$name: no exposure level" >&2; exit 1; }
    awk -v l="$level" -v m="$most_exposure" 'BEGIN { exit !(l <= m) }' ||
        { echo "FAIL chaum-$name: exposure $level, above $most_exposure" >&2; exit 1; }
    echo "ok   chaum-$name exposure $level"
done

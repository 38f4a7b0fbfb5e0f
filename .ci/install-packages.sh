#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that are missing, for one use:
#   install-packages.sh build     the library and the two programs (the quick start)
#   install-packages.sh services  and the HTTP daemons chaum-issuer and chaum-origin
#   install-packages.sh test      and every test (the test command)
#   install-packages.sh ci        and every check of CI (the default)
# A fresh machine passes each without preparation.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config libssl-dev libcli11-dev libsqlite3-dev libpq-dev
       nettle-dev libsodium-dev libdecaf-dev)
services=(libmicrohttpd-dev libcurl4-openssl-dev nlohmann-json3-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev postgresql groff-base openssl nginx wrk curl python3)
ci=(git clang libclang-rt-14-dev valgrind doxygen ccache)

case "${1:-ci}" in
build) packages=("${build[@]}") ;;
services) packages=("${build[@]}" "${services[@]}") ;;
test) packages=("${build[@]}" "${services[@]}" "${test[@]}") ;;
ci)
    packages=("${build[@]}" "${services[@]}" "${test[@]}" "${ci[@]}")
    # Node.js serves only the interoperability check; a machine may have its own.
    command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
    ;;
*)
    echo "usage: install-packages.sh [build|services|test|ci]" >&2
    exit 64
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the checks need,
# when any is missing: a fresh machine passes CI without preparation.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev valgrind
    nlohmann-json3-dev libcli11-dev
    libsqlite3-dev libpq-dev postgresql openssl
)
# Node.js serves only the interoperability tests; a machine may have its own.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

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

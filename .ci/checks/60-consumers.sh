#!/usr/bin/env bash
# Consumers: install the library into temporary prefixes, static and shared,
# and build and run tiny programs against them from outside the tree: C11
# through pkg-config, C++ through find_package, and both against the shared
# library. Also checks what the shared library exports.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=4
mkdir -p build
work="$(mktemp -d "$PWD/build/consumers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
consumers="$PWD/tests/consumers"

# install <name> <cmake options...>: configure, build and install the library
# into $work/<name>.
install_library() {
    local name="$1"
    shift
    cmake -S . -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCHAUM_BUILD_TESTS=OFF -DCHAUM_BUILD_EXAMPLES=OFF -DCHAUM_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX="$work/$name" "$@" >/dev/null
    cmake --build "$work/build-$name" -j "$jobs" >/dev/null
    cmake --install "$work/build-$name" >/dev/null
}

# c_consumer <prefix> <output>: the C11 program through pkg-config.
c_consumer() {
    local prefix="$1" out="$2"
    local libdir
    libdir="$(dirname "$(find "$prefix" -name chaum.pc)")"
    # shellcheck disable=SC2046
    "${CC:-cc}" -std=c11 -Wall -Wextra -Wpedantic -Werror "$consumers/c_pkgconfig/main.c" -o "$out" \
        $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs chaum)
}

# cpp_consumer <prefix> <build dir>: the C++ program through find_package.
cpp_consumer() {
    local prefix="$1" dir="$2"
    cmake -S "$consumers/cpp_find_package" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
}

echo "-- static library"
install_library static
test -f "$work/static/lib/libchaum.a"
test -f "$work/static/include/chaum/chaum.h"
test -f "$work/static/include/chaum/tessera.h"
test -f "$work/static/include/chaum/chaum.hpp"
test -f "$work/static/include/chaum/blindrsa.h"
test -f "$work/static/include/chaum/blindrsa.hpp"
test -f "$work/static/include/chaum/tessera.hpp"
"$work/static/bin/chaum" -t
c_consumer "$work/static" "$work/c-static"
"$work/c-static"
cpp_consumer "$work/static" "$work/cpp-static"
"$work/cpp-static/cpp_consumer"

echo "-- shared library"
install_library shared -DBUILD_SHARED_LIBS=ON
so="$work/shared/lib/libchaum.so"
readelf -d "$so" | grep -q 'SONAME.*\[libchaum\.so\.[0-9]'
"$work/shared/bin/chaum" -t
c_consumer "$work/shared" "$work/c-shared"
readelf -d "$work/c-shared" | grep -q 'NEEDED.*\[libchaum\.so\.'
LD_LIBRARY_PATH="$work/shared/lib" "$work/c-shared"
cpp_consumer "$work/shared" "$work/cpp-shared"
readelf -d "$work/cpp-shared/cpp_consumer" | grep -q 'NEEDED.*\[libchaum\.so\.'
"$work/cpp-shared/cpp_consumer"

# Only the C interface leaves the shared library.
exported="$(nm -D --defined-only "$so" | awk '{print $3}')"
unexpected="$(grep -Ev '^(tessera|chaum|blindrsa)_' <<<"$exported" || true)"
if [ -n "$unexpected" ]; then
    echo "unexpected exports from libchaum.so:" >&2
    echo "$unexpected" >&2
    exit 1
fi
for symbol in chaum_new chaum_verify chaum_key_read_pem tessera_error_strings blindrsa_new \
    blindrsa_blind_sign blindrsa_verify; do
    grep -qx "$symbol" <<<"$exported"
done
echo "consumers ok: $(wc -l <<<"$exported") symbols exported"

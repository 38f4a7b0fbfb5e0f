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

# c_store_consumer <prefix> <output>: the C11 store program through pkg-config.
c_store_consumer() {
    local prefix="$1" out="$2"
    local libdir
    libdir="$(dirname "$(find "$prefix" -name chaum-store.pc)")"
    # shellcheck disable=SC2046
    "${CC:-cc}" -std=c11 -Wall -Wextra -Wpedantic -Werror "$consumers/c_store_pkgconfig/main.c" \
        -o "$out" $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs chaum-store)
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
"$work/static/bin/chaum" -t
c_consumer "$work/static" "$work/c-static"
"$work/c-static"
cpp_consumer "$work/static" "$work/cpp-static"
"$work/cpp-static/cpp_consumer"
test -f "$work/static/lib/libchaum_store.a"
test -f "$work/static/include/chaum/store.h"
"$work/static/bin/chaum-token" --version
c_store_consumer "$work/static" "$work/c-store-static"
"$work/c-store-static" "$work/static-c.db"
"$work/cpp-static/cpp_store_consumer" "$work/static-cpp.db"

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
store_so="$work/shared/lib/libchaum_store.so"
c_store_consumer "$work/shared" "$work/c-store-shared"
readelf -d "$work/c-store-shared" | grep -q 'NEEDED.*\[libchaum_store\.so\.'
LD_LIBRARY_PATH="$work/shared/lib" "$work/c-store-shared" "$work/shared-c.db"
"$work/cpp-shared/cpp_store_consumer" "$work/shared-cpp.db"
"$work/shared/bin/chaum-token" --version

# exports <library> <pattern> <symbol...>: the names the shared library
# exports, which must all match the pattern and include the symbols given.
exports() {
    local so="$1" pattern="$2" names unexpected symbol
    shift 2
    names="$(nm -D --defined-only "$so" | awk '{print $3}')"
    unexpected="$(grep -Ev "$pattern" <<<"$names" || true)"
    if [ -n "$unexpected" ]; then
        echo "unexpected exports from $(basename "$so"):" >&2
        echo "$unexpected" >&2
        exit 1
    fi
    for symbol in "$@"; do
        grep -qx "$symbol" <<<"$names"
    done
    echo "$names"
}

# Only the C interface leaves the shared libraries.
exported="$(exports "$so" '^(tessera|chaum)_' chaum_new chaum_verify chaum_key_read_pem \
    tessera_error_strings)"
store_exported="$(exports "$store_so" '^chaum_store_' chaum_store_open chaum_store_redeem)"
echo "consumers ok: $(wc -l <<<"$exported") symbols exported, $(wc -l <<<"$store_exported") by the store"

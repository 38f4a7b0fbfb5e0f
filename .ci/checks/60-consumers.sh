#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Consumers, as a user meets the library. The install guide's recipe
# (docs/install.md) runs as written on a clean copy of the tree, with CI=true
# and with no test or benchmark framework to be found, staged under a
# temporary DESTDIR; then tiny programs are built against it from outside the
# tree: C11 through the guide's pkg-config lines, C through find_package from
# a C-only project, and C++ through the guide's find_package lines,
# add_subdirectory and FetchContent, none setting a C++ standard. The same for
# a shared build, whose exports are checked too, and a host that loads it as a
# plugin and unloads it.
# The spent-token store and chaum-token come with the recipe: a C store
# program through pkg-config chaum-store, a C++ one through chaum::store; so
# do the HTTP daemons, the manual pages, which must render without a warning
# and list the installed programs' options, the licence and the API reference.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/readme.sh

export CMAKE_BUILD_PARALLEL_LEVEL="${CHAUM_BUILD_JOBS:-4}"
mkdir -p build
work="$(mktemp -d "$PWD/build/consumers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
consumers="$PWD/tests/consumers"
no_frameworks="$PWD/.ci/no-test-frameworks.cmake"

# The tree as a fresh clone has it: tracked and new files, no build output.
git ls-files -co --exclude-standard -z | tar --null -T - -cf "$work/tree.tar"
unpack_tree() {
    mkdir -p "$1"
    tar -xf "$work/tree.tar" -C "$1"
}

guide=docs/install.md
mapfile -t recipe < <(readme_block '## Install' 1 "$guide")
[ ${#recipe[@]} -eq 3 ] || { echo "$guide: the install recipe is not 3 lines" >&2; exit 1; }
prefix_in_recipe="$(sed -n 's/.*--prefix \([^ ]*\).*/\1/p' <<<"${recipe[2]}")"

# The two installs compile the programs' and daemons' objects alike (their
# libraries are static in both), so CI hands their compilations to ccache,
# when it is there, as a launcher from the environment. Paths under $work are
# hashed relative to the build folder, so that each clean tree finds the
# other's objects. -Werror is left out of the hash: the shared install, under
# CI's CHAUM_WERROR, runs first, so an object the static install (a user's,
# without it) takes from the cache is one that compiled without a warning.
ccache_env=()
if command -v ccache >/dev/null; then
    ccache_env=(CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
        CCACHE_DIR="$work/ccache" CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=true
        CCACHE_DEPEND=true CCACHE_IGNOREOPTIONS=-Werror)
fi

# install_recipe <name> [option]: the recipe in a clean tree of its own, with
# <option> added to its configure line, staged under $work/<name>.
install_recipe() {
    local name="$1" option="${2:-}" line
    unpack_tree "$work/src-$name"
    for line in "${recipe[@]}"; do
        [ "$line" = "${recipe[0]}" ] && [ -n "$option" ] && line="$line $option"
        echo "\$ $line"
        (cd "$work/src-$name" && env "${ccache_env[@]}" CI=true DESTDIR="$work/$name" \
            CMAKE_TOOLCHAIN_FILE="$no_frameworks" bash -c "$line" >/dev/null)
    done
}

# pkg_config_consumer <prefix> <dir> <block>: the guide's pkg-config command
# of that block, run as written in <dir> on my_app.c.
pkg_config_consumer() {
    local prefix="$1" dir="$2" command
    command="$(readme_block '## pkg-config' "$3" "$guide")"
    mkdir -p "$dir"
    cp "$consumers/c_pkgconfig/main.c" "$dir/my_app.c"
    echo "\$ $command"
    (cd "$dir" && PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name chaum.pc)")" \
        bash -c "$command")
}

# cmake_consumer <project> <build dir> <cmake options...>
cmake_consumer() {
    local project="$1" dir="$2"
    shift 2
    cmake -S "$consumers/$project" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$dir" >/dev/null
}

# store_consumers <prefix> <dir>: the store's C program through pkg-config
# and its C++ program through find_package, each on an SQLite file of its own.
store_consumers() {
    local prefix="$1" dir="$2"
    mkdir -p "$dir"
    # shellcheck disable=SC2046
    "${CC:-cc}" -std=c11 -Wall -Wextra -Wpedantic -Werror "$consumers/c_store_pkgconfig/main.c" \
        -o "$dir/c_store" $(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name chaum-store.pc)")" \
        pkg-config --cflags --libs chaum-store)
    LD_LIBRARY_PATH="$prefix/lib" "$dir/c_store" "$dir/c.db"
    cmake_consumer cpp_store "$dir/cpp" -DCMAKE_PREFIX_PATH="$prefix"
    "$dir/cpp/my_store_app" "$dir/cpp.db"
    "$prefix/bin/chaum-token" --version
}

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

# C++ consumers print the standard they were compiled as: C++20 at least.
run_cpp() {
    local out
    out="$("$@")"
    echo "$out"
    grep -Eq '^cpp consumer \(C\+\+ 20[2-9][0-9]{3}\): ok$' <<<"$out"
}

readme_fenced '## CMake' cmake "$guide" >"$work/find_package.cmake"
grep -q 'find_package(chaum' "$work/find_package.cmake"

echo "-- the install guide's recipe: a shared library, then a static one as a user runs it"
install_recipe shared -DBUILD_SHARED_LIBS=ON
# A user's pipeline: CI=true and no CHAUM_WERROR, so warnings stay warnings.
(unset CHAUM_WERROR && install_recipe static)
[ ${#ccache_env[@]} -eq 0 ] || env "${ccache_env[@]}" ccache --show-stats | grep -E '^ *(Hits|Misses):'

echo "-- static library"
grep -qx 'CHAUM_WERROR:BOOL=OFF' "$work/src-static/build/release/CMakeCache.txt"
prefix="$work/static$prefix_in_recipe"
test -f "$prefix/lib/libchaum.a"
test -f "$prefix/include/chaum/chaum.h"
test -f "$prefix/include/chaum/tessera.h"
test -f "$prefix/include/chaum/chaum.hpp"
test -f "$prefix/include/chaum/tessera.hpp"
test -f "$prefix/include/chaum/blindrsa.h"
test -f "$prefix/include/chaum/blindrsa.hpp"
test -f "$prefix/include/chaum/voprf.h"
test -f "$prefix/include/chaum/voprf.hpp"
"$prefix/bin/chaum" -t
pkg_config_consumer "$prefix" "$work/c-static" 1
"$work/c-static/a.out"
cmake_consumer c_find_package "$work/c-find-static" -DCMAKE_PREFIX_PATH="$prefix"
"$work/c-find-static/my_app"
cmake_consumer cpp_find_package "$work/cpp-static" -DCMAKE_PREFIX_PATH="$prefix" \
    -DREADME_SNIPPET="$work/find_package.cmake"
run_cpp "$work/cpp-static/my_app"
test -f "$prefix/lib/libchaum_store.a"
test -f "$prefix/include/chaum/store.h"
test -f "$prefix/include/chaum/records.h"
test -f "$prefix/share/doc/chaum/LICENSE"
# CI has Doxygen, so the recipe builds and installs the API reference.
test -f "$prefix/share/doc/chaum/html/index.html"
test -f "$prefix/share/doc/chaum/html/privacypass_8h.html"
grep -qx 'License: Apache-2.0' "$(find "$prefix" -name chaum.pc)"
grep -q 'chaum_SPDX_LICENSE "Apache-2.0"' "$(find "$prefix" -name chaumConfig.cmake)"
# The installed manual pages, linted and against the installed programs.
bash tests/tools/man_pages.sh "$prefix/share/man/man1" "$prefix/bin/chaum-token" "$prefix/bin/chaum"
# The HTTP daemons, their manual pages against them, their example units.
bash tests/services/man_pages.sh "$prefix/share/man/man8" "$prefix/sbin/chaum-issuer" \
    "$prefix/sbin/chaum-origin"
test -f "$prefix/share/doc/chaum/examples/chaum-issuer.service"
test -f "$prefix/share/doc/chaum/examples/chaum-origin.service"
grep -qx "ExecStart=$prefix_in_recipe/sbin/chaum-issuer .*" \
    "$prefix/share/doc/chaum/examples/chaum-issuer.service"
store_consumers "$prefix" "$work/store-static"

echo "-- shared library"
prefix="$work/shared$prefix_in_recipe"
so="$prefix/lib/libchaum.so"
readelf -d "$so" | grep -q 'SONAME.*\[libchaum\.so\.[0-9]'
"$prefix/bin/chaum" -t
pkg_config_consumer "$prefix" "$work/c-shared" 1
readelf -d "$work/c-shared/a.out" | grep -q 'NEEDED.*\[libchaum\.so\.'
LD_LIBRARY_PATH="$prefix/lib" "$work/c-shared/a.out"
# The rpath line runs without LD_LIBRARY_PATH.
pkg_config_consumer "$prefix" "$work/c-shared-rpath" 2
"$work/c-shared-rpath/a.out"
cmake_consumer cpp_find_package "$work/cpp-shared" -DCMAKE_PREFIX_PATH="$prefix" \
    -DREADME_SNIPPET="$work/find_package.cmake"
readelf -d "$work/cpp-shared/my_app" | grep -q 'NEEDED.*\[libchaum\.so\.'
run_cpp "$work/cpp-shared/my_app"
store_consumers "$prefix" "$work/store-shared"
readelf -d "$work/store-shared/c_store" | grep -q 'NEEDED.*\[libchaum_store\.so\.'

echo "-- source tree: add_subdirectory and FetchContent"
unpack_tree "$work/src-tree"
cmake_consumer cpp_add_subdirectory "$work/cpp-subdirectory" -DCHAUM_SOURCE_DIR="$work/src-tree"
run_cpp "$work/cpp-subdirectory/my_app"
cmake_consumer cpp_fetchcontent "$work/cpp-fetchcontent" -DCHAUM_ARCHIVE="$work/tree.tar"
run_cpp "$work/cpp-fetchcontent/my_app"

# A plugin host: dlopen, sign once, dlclose, then free an RSA key of its own.
# shellcheck disable=SC2046
"${CC:-cc}" -std=c11 -Wall -Wextra -Wpedantic -Werror "$consumers/dlopen/main.c" \
    -o "$work/dlopen-host" -I"$prefix/include" $(pkg-config --cflags --libs libcrypto)
"$work/dlopen-host" "$so"

# Only the C interface leaves the shared libraries.
exported="$(exports "$so" '^(tessera|chaum|blindrsa|privacypass|voprf)_' chaum_new chaum_verify \
    chaum_key_read_pem chaum_key_check chaum_key_id chaum_message_size tessera_error_strings \
    tessera_thread_error blindrsa_new blindrsa_blind_sign blindrsa_verify privacypass_key_read \
    privacypass_issuer_answer privacypass_origin_verify privacypass_header_parse voprf_new \
    voprf_blind voprf_blind_evaluate voprf_finalize voprf_evaluate)"
store_exported="$(exports "$prefix/lib/libchaum_store.so" '^chaum_store_' chaum_store_open \
    chaum_store_redeem)"
echo "consumers ok: $(wc -l <<<"$exported") symbols exported, $(wc -l <<<"$store_exported") by the store"

#!/usr/bin/env bash
# Builds every release artefact into one folder, with their SHA-256 sums:
#   rowgen_VERSION_ARCH.deb            the Debian package
#   rowgen-VERSION-win64.zip           rowgen.exe and its documents
#   rowgen-VERSION-linux-CPU.tar.gz    one static rowgen for each configure
#                                      preset linux-static* in CMakePresets.json
#   SHA256SUMS                         for sha256sum -c
#
# Usage: bash release.sh [OUTDIR]   (OUTDIR defaults to out/)
#
# The builds live in build-release/, made afresh on every run, and every time
# stamp in the artefacts is the last commit's (SOURCE_DATE_EPOCH), so that
# anyone building the same commit gets the same bytes. From a copy of the
# sources without .git, set SOURCE_DATE_EPOCH and ROWGEN_COMMIT (the commit
# that --version names; empty for the tagged release) yourself.
#
# Needs what the packages need: CMake, a C++ compiler, dpkg-dev and file
# (for the package's dependencies), MinGW-w64 (for the zip), and for
# the static tarballs Debian's GCC with its static glibc for each CPU: g++
# (x86_64), g++-aarch64-linux-gnu and g++-arm-linux-gnueabihf.
set -euo pipefail
cd "$(dirname "$0")"
source_dir=$PWD

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

out=$(realpath -m "${1:-out}")
version=$(sed -n 's/^project(rowgen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version found in project() in CMakeLists.txt"
in_git=false
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ]; then
    in_git=true
fi

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    $in_git || fail "not a git checkout: set SOURCE_DATE_EPOCH to the commit's time"
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# As cmake/commit.cmake finds it, given to every build so that they agree.
if [ -z "${ROWGEN_COMMIT+set}" ]; then
    $in_git || fail "not a git checkout: set ROWGEN_COMMIT (empty for the release's own commit)"
    if git describe --exact-match --tags --match "v$version" HEAD >/dev/null 2>&1; then
        ROWGEN_COMMIT=
    else
        ROWGEN_COMMIT=$(git rev-parse --short=12 HEAD)
    fi
fi
if $in_git && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release.sh: warning: the checkout has changes that are not committed; the artefacts hold them" >&2
fi

# As many build jobs as there are cores, unless CMAKE_BUILD_PARALLEL_LEVEL says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
build=$source_dir/build-release
rm -rf "$build"
mkdir -p "$build" "$out"
rm -f "$out"/rowgen[-_]* "$out/SHA256SUMS"

# Runs "$@" with its output in $build/$1.log, shown when it fails.
quietly() {
    local log=$build/$1.log
    shift
    if ! "$@" >>"$log" 2>&1; then
        cat "$log" >&2
        fail "the step above failed; its output is in $log"
    fi
}

# Builds and packs one configuration in $build/$1; the rest are cmake's
# configure arguments.
build_and_pack() {
    local name=$1
    shift
    echo "== $name"
    quietly "$name" cmake "$@" -B "$build/$name" -DROWGEN_COMMIT="$ROWGEN_COMMIT"
    quietly "$name" cmake --build "$build/$name"
    quietly "$name" bash -c 'cd "$1" && cpack' _ "$build/$name"
}

build_and_pack deb -S . -DCMAKE_BUILD_TYPE=Release -DROWGEN_BUILD_TESTS=OFF
cp "$build"/deb/rowgen_"$version"_*.deb "$out/"

build_and_pack windows --preset windows
cp "$build/windows/rowgen-$version-win64.zip" "$out/"

presets=$(cmake --list-presets=configure | sed -n 's/^ *"\(linux-static[^"]*\)".*/\1/p')
[ -n "$presets" ] || fail "CMakePresets.json has no linux-static preset"
for preset in $presets; do
    build_and_pack "$preset" --preset "$preset"
    cp "$build/$preset"/rowgen-"$version"-*.tar.gz "$out/"
done

(cd "$out" && sha256sum -- rowgen[-_]* >SHA256SUMS)
echo "== release $version${ROWGEN_COMMIT:+ (commit $ROWGEN_COMMIT)} in $out:"
(cd "$out" && ls -l -- rowgen[-_]* SHA256SUMS)

#!/usr/bin/env bash
# Builds the dialogue fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and fuzzes for SECONDS seconds
# (default 60) on a scratch copy of fuzz/corpus, so the seeds in the
# repository never change by themselves.
#
# Exits 0 when the time ran out without a finding, or, with a message, when
# clang or libFuzzer is not installed. Exits non-zero on any finding (crash,
# sanitizer report, broken invariant, timeout, memory blow-up); the input that
# caused it is left in build-fuzz/findings/, which each run empties first.
# Keep it as a regression input by copying it into fuzz/corpus/ under a name
# that says what it exercises (not crash-*, which git ignores); ctest then
# replays it as the test dialogue_fuzz_corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in
    '' | *[!0-9]*)
        echo "usage: fuzz/run.sh [SECONDS]" >&2
        exit 2
        ;;
esac

cxx=${CLANGXX:-}
if [ -z "$cxx" ]; then
    for candidate in clang++ clang++-14; do
        if command -v "$candidate" >/dev/null 2>&1; then
            cxx=$candidate
            break
        fi
    done
fi
if [ -z "$cxx" ]; then
    echo "fuzz/run.sh: skipped: clang++ is not installed"
    exit 0
fi

out=$PWD/build-fuzz
dict=$PWD/fuzz/dialogue.dict
rm -rf "$out/findings"
mkdir -p "$out/findings"
flags=(-std=c++20 -g -O1 -Wall -Wextra -Werror -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

probe=$out/probe.cpp
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
    >"$probe"
if ! "$cxx" "${flags[@]}" "$probe" -o "$out/probe" >/dev/null 2>&1; then
    echo "fuzz/run.sh: skipped: $cxx cannot build a libFuzzer target"
    exit 0
fi

sources=()
for source in src/*.cpp; do
    [ "$source" = src/main.cpp ] || sources+=("$source")
done
echo "== building $out/dialogue_fuzz with $cxx"
"$cxx" "${flags[@]}" -Isrc -Itests fuzz/dialogue_fuzz.cpp "${sources[@]}" -o "$out/dialogue_fuzz"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work/" 2>/dev/null || true
mkdir -p "$work/tmp"

echo "== fuzzing for $seconds s"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
(
    cd "$work"
    TMPDIR=$work/tmp "$out/dialogue_fuzz" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -dict="$dict" -artifact_prefix="$out/findings/" "$work"
) >"$out/fuzz.log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^Done' "$out/fuzz.log" || true
if [ "$status" -ne 0 ]; then
    tail -n 40 "$out/fuzz.log"
    echo "fuzz/run.sh: FINDING (exit $status); inputs in $out/findings/:" >&2
    ls -1 "$out/findings" >&2
    exit 1
fi
echo "fuzz/run.sh: no finding in $seconds s ($(ls -1 "$work" | grep -vc '^tmp$') inputs in the corpus)"

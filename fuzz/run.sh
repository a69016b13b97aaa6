#!/usr/bin/env bash
# Builds the fuzz targets with the preset fuzz (clang, libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz and fuzzes for SECONDS seconds
# in all (default 60), each on a scratch copy of its seeds, so the seeds in
# the repository never change by themselves: the dialogue (dialogue_fuzz.cpp,
# seeds in fuzz/corpus) for two thirds of the time, then the row formatter
# against the plain one (row_fuzz.cpp, seeds in fuzz/row_corpus) for a third.
#
# Exits 0 when the time ran out without a finding, after one line with the
# executions, the time and the size of the corpus. Where clang or libFuzzer is
# not installed it says so and exits 0, unless the environment variable CI is
# set: there a fuzzer that cannot run is a failure, not a silent pass.
# Exits non-zero on any finding (crash, sanitizer report, broken invariant,
# timeout, memory blow-up); the input that caused it is left in
# build-fuzz/findings/, which each run empties first. Keep it as a regression
# input by copying it into the target's seed directory under a name that says
# what it exercises (not crash-*, which git ignores); ctest then replays it as
# the test dialogue_fuzz_corpus or row_fuzz_corpus. CMake's and libFuzzer's
# output are in build-fuzz/configure.log, build-fuzz/build.log and
# build-fuzz/TARGET-fuzz.log, shown when something fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in
    '' | *[!0-9]*)
        echo "usage: fuzz/run.sh [SECONDS]" >&2
        exit 2
        ;;
esac

# Outside CI a machine without libFuzzer skips; in CI it must not pass quietly.
cannot_fuzz() {  # reason [log]
    if [ -n "${CI:-}" ]; then
        [ -z "${2:-}" ] || cat "$2" >&2
        echo "fuzz/run.sh: cannot fuzz: $1 (CI is set, so this fails)" >&2
        exit 1
    fi
    echo "== fuzz: skipped: $1"
    exit 0
}

command -v clang++ >/dev/null || cannot_fuzz "clang++ is not installed"

# The targets, built by the preset fuzz (CMakePresets.json, fuzz/CMakeLists.txt).
out=$PWD/build-fuzz
dict=$PWD/fuzz/dialogue.dict
mkdir -p "$out"
rm -rf "$out/findings"
if ! cmake --preset fuzz >"$out/configure.log" 2>&1; then
    grep -q 'cannot build a libFuzzer target' "$out/configure.log" &&
        cannot_fuzz "clang++ cannot build a libFuzzer target" "$out/configure.log"
    cat "$out/configure.log" >&2
    echo "fuzz/run.sh: configuring the preset fuzz failed; see $out/configure.log" >&2
    exit 1
fi
# As many build jobs as there are cores, unless CMAKE_BUILD_PARALLEL_LEVEL says.
if ! CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)} \
    cmake --build --preset fuzz >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    echo "fuzz/run.sh: building the preset fuzz failed; see $out/build.log" >&2
    exit 1
fi
mkdir -p "$out/findings"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Fuzzes one target; prints its summary line or fails.
fuzz() {  # name seeds seconds [libFuzzer options...]
    local name=$1 seeds=$2 time=$3
    shift 3
    local binary=$out/fuzz/${name}_fuzz log=$out/$name-fuzz.log
    local corpus=$work/$name
    mkdir -p "$corpus" "$work/tmp"
    cp "$seeds"/* "$corpus/" 2>/dev/null || true
    local status=0
    (
        cd "$work"
        TMPDIR=$work/tmp "$binary" \
            -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
            -print_final_stats=1 -artifact_prefix="$out/findings/" "$@" "$corpus"
    ) >"$log" 2>&1 || status=$?

    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "fuzz/run.sh: $name: FINDING (exit $status); inputs in $out/findings/:" >&2
        ls -1 "$out/findings" >&2
        exit 1
    fi

    # libFuzzer's last words: "#19663 DONE cov: 385 ft: 1809 corp: 228/53Kb
    # ..." (corp: is the number of inputs it keeps) and "Done 19663 runs in
    # 61 second(s)".
    local summary
    summary=$(awk '
        $2 == "DONE" { for (i = 3; i < NF; i++) if ($i == "corp:") { split($(i + 1), c, "/"); corpus = c[1] } }
        $1 == "Done" && $3 == "runs" { runs = $2; secs = $5 }
        END { if (runs != "" && corpus != "") printf "%d executions in %d s, corpus of %d inputs", runs, secs, corpus }
    ' "$log")
    if [ -z "$summary" ]; then
        tail -n 40 "$log" >&2
        echo "fuzz/run.sh: $name: libFuzzer ended without its final statistics; see $log" >&2
        exit 1
    fi
    echo "$name: $summary"
}

row_seconds=$((seconds / 3 > 0 ? seconds / 3 : 1))
dialogue_seconds=$((seconds - row_seconds > 0 ? seconds - row_seconds : 1))
dialogue=$(fuzz dialogue fuzz/corpus "$dialogue_seconds" -dict="$dict")
row=$(fuzz row fuzz/row_corpus "$row_seconds")
echo "== fuzz: no finding: $dialogue; $row"

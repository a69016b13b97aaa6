#!/usr/bin/env bash
# Builds rowgen and runs every test: once optimised, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails, and
# once as rowgen.exe under Wine, then the Wine console tests. Each suite is a
# workflow in CMakePresets.json (`cmake --workflow --preset NAME` runs one
# alone) with a build directory of its own, so the quick start's build/ is
# never touched; warnings count as errors there. What cmake, the compiler and
# ctest print goes to build-logs/SUITE.log and is shown only when the suite
# fails; a passing suite prints one line, with the seconds it took.
#
# The suites named run side by side, each building while another's tests
# mostly wait for the programs they start, so that every core stays busy: a
# suite's line comes when it is done, in whatever order that is.
#
# Usage: bash test.sh [SUITE...]. Without a SUITE it runs plain, sanitize and
# windows (whose console tests need plain's build). The others are left to CI
# (.ci/run) for their time: portable (the paths that macOS and the BSDs take,
# built and run on Linux), libcxx (clang with libc++), and s390x, armhf and
# aarch64, cross-built and run under qemu-user, each with the tests that CI
# has the time for (the labels in the test presets).
#
# Builds use CMAKE_BUILD_PARALLEL_LEVEL jobs and ctest CTEST_PARALLEL_LEVEL,
# by default as many as there are cores and twice as many: most tests spend
# their time waiting for the programs they start, at a pipe, a terminal or a
# lock, each for a state with a deadline of many seconds, not for a time, so
# a busier machine only makes them slower. Under qemu the tests keep the CPU
# busy themselves: there ctest's default is one per core.
set -euo pipefail
cd "$(dirname "$0")"

cores=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}
emulated_test_jobs=${CTEST_PARALLEL_LEVEL:-$cores}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((2 * cores))}
# Ninja where it is installed, for a new build directory: it starts the
# compiler sooner than make, and keeps every core busy to the end.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=Ninja
fi
began_all=$SECONDS
logs=build-logs
mkdir -p "$logs"

# "61 passed", or "59 passed, 2 skipped", from a workflow's log. ctest counts
# skipped tests among the passed ones and lists them as "(Skipped)". With a
# second argument the skipped tests are named too. Where ctest ran whole test
# programs and showed their output (the Windows suite), their own tests are
# counted, and the Wine session's start and end are not programs.
summary() {  # log [names]
    awk -v names="${2:-}" '
        / tests passed, [0-9]+ tests failed out of [0-9]+$/ { total = $NF; failed = $(NF - 4) }
        /\(Skipped\)$/ { skipped++; list = list (skipped > 1 ? ", " : "") $3 }
        /Test +#[0-9]+: wine_session_/ { session++ }
        /^[0-9]+: \[       OK \] / { inner++ }
        /^[0-9]+: \[  SKIPPED \] .*\([0-9]+ ms\)$/ { inner_skipped++ }
        END {
            if (inner) {
                printf "%d passed", inner
                if (inner_skipped) printf ", %d skipped", inner_skipped
                printf " in %d programs\n", total - session
                exit
            }
            printf "%d passed", total - failed - skipped
            if (skipped) printf ", %d skipped", skipped
            if (skipped && names) printf " (%s)", list
            printf "\n"
        }' "$1"
}

# Runs the workflow $1 with its output in build-logs/$1.log; prints its line,
# headed $2, or shows the log and fails.
workflow() {  # preset title [names]
    local log=$logs/$1.log began=$SECONDS
    if ! cmake --workflow --preset "$1" >"$log" 2>&1; then
        cat "$log" >&2
        echo "test.sh: the suite $1 failed; the output above is in $log" >&2
        exit 1
    fi
    echo "== tests ($2): $(summary "$log" "${3:-}") ($((SECONDS - began)) s)"
}

# Says that the suite $1 is skipped for want of what follows; under CI (CI
# set) that is a failure.
skipped() {  # suite missing...
    local suite=$1
    shift
    echo "== tests ($suite): skipped: $* not installed"
    if [ -n "${CI:-}" ]; then
        echo "test.sh: CI runs the suite $suite; install what is missing" >&2
        exit 1
    fi
}

gtest_sources=/usr/src/googletest/CMakeLists.txt

suite_plain() { workflow plain plain; }
suite_sanitize() { workflow sanitize "AddressSanitizer+UBSan"; }
suite_portable() { workflow portable "portable POSIX paths"; }

suite_libcxx() {
    local missing=()
    command -v clang++ >/dev/null || missing+=("clang (clang)")
    printf '#include <version>\nint main() { return _LIBCPP_VERSION == 0; }\n' |
        clang++ -stdlib=libc++ -x c++ - -o /dev/null 2>/dev/null ||
        missing+=("libc++ (libc++-dev, libc++abi-dev)")
    [ -f "$gtest_sources" ] || missing+=("GoogleTest sources (googletest)")
    if [ "${#missing[@]}" -gt 0 ]; then
        skipped "clang with libc++" "${missing[*]}"
        return
    fi
    workflow libcxx "clang with libc++"
}

# Another CPU: Debian's cross compiler for the triple, and qemu-user.
suite_emulated() {  # preset title qemu-cpu triple
    local missing=()
    command -v "qemu-$3-static" >/dev/null || missing+=("qemu-user (qemu-user-static)")
    command -v "$4-g++" >/dev/null || missing+=("the cross compiler (g++-$4)")
    [ -f "$gtest_sources" ] || missing+=("GoogleTest sources (googletest)")
    if [ "${#missing[@]}" -gt 0 ]; then
        skipped "$2" "${missing[*]}"
        return
    fi
    CTEST_PARALLEL_LEVEL=$emulated_test_jobs workflow "$1" "$2" names
}

suite_s390x() { suite_emulated s390x "s390x under qemu: unit corpus e2e fault" s390x s390x-linux-gnu; }
suite_armhf() { suite_emulated armhf "32-bit ARM under qemu: unit e2e" arm arm-linux-gnueabihf; }
suite_aarch64() { suite_emulated aarch64 "aarch64 under qemu: e2e" aarch64 aarch64-linux-gnu; }

# Windows: rowgen.exe cross-compiled with MinGW-w64 and every test program
# run whole under Wine, in a Wine session that ctest starts and ends (the
# fixture wine_session, tests/CMakeLists.txt). Where MinGW-w64 or Wine is
# missing the suite is skipped with a line saying so.
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || true)
wineserver=$(command -v wineserver || command -v /usr/lib/wine/wineserver64 || true)
windows_missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    windows_missing+=("MinGW-w64 (g++-mingw-w64-x86-64-posix)")
[ -n "$wine" ] && [ -n "$wineserver" ] || windows_missing+=("Wine (wine64)")
[ -f "$gtest_sources" ] || windows_missing+=("GoogleTest sources (googletest)")

suite_windows() {
    if [ "${#windows_missing[@]}" -gt 0 ]; then
        skipped "Windows under Wine" "${windows_missing[*]}"
        return
    fi
    # A new Wine prefix is made while the suite builds (wine_session.sh);
    # that session ends with the suite, should ctest never start.
    export WINEDEBUG=-all WINEPREFIX=$PWD/build-windows-tests/wine
    trap 'tests/wine_session.sh stop "$wineserver"' EXIT
    tests/wine_session.sh start "$wineserver" "$wine" &
    workflow windows "Windows under Wine"
    wait
}

# The console itself: Ctrl-C while writing and Ctrl-Z at a prompt, typed on a
# pseudo-terminal that Wine makes a console (a Linux test from the plain
# build, run through under_emulator.sh for the Wine it starts, in the
# Windows suite's prefix; the session it starts ends with this script).
console_tests() {
    [ "${#windows_missing[@]}" -eq 0 ] || return 0
    if [ ! -x build-test/tests/wine_console_tests ]; then
        echo "test.sh: the Windows suite needs the plain suite's build: bash test.sh plain windows" >&2
        exit 1
    fi
    local began=$SECONDS log=$logs/windows-console.log
    export WINEDEBUG=-all WINEPREFIX=$PWD/build-windows-tests/wine
    trap "'$wineserver' -k >/dev/null 2>&1 || true" EXIT
    if ! tests/under_emulator.sh env ROWGEN_WINE="$wine" ROWGEN_EXE=build-windows-tests/rowgen.exe \
        build-test/tests/wine_console_tests </dev/null >"$log" 2>&1; then
        cat "$log" >&2
        echo "test.sh: the console tests (Windows under Wine) failed; the output above is in $log" >&2
        exit 1
    fi
    echo "== console tests (Windows under Wine): $(grep -c '^\[       OK \]' "$log") passed ($((SECONDS - began)) s)"
}

if [ "$#" -eq 0 ]; then
    set -- plain sanitize windows
fi
for suite in "$@"; do
    case $suite in
        plain | sanitize | windows | portable | libcxx | s390x | armhf | aarch64) ;;
        *)
            echo "test.sh: no suite '$suite'; there are plain, sanitize, windows, portable, libcxx," \
                "s390x, armhf and aarch64" >&2
            exit 2
            ;;
    esac
done
# Every suite at the same priority: the Windows suite and the console tests
# after it end last, and a Windows build held back made test.sh slower.
declare -A pid_of=()
for suite in "$@"; do
    "suite_$suite" &
    pid_of[$suite]=$!
done
failed=0
# The console tests start once the builds they need are there, beside
# whatever suite is still running.
if [[ " $* " == *" windows "* ]]; then
    for suite in plain windows; do
        if [ -n "${pid_of[$suite]:-}" ]; then
            wait "${pid_of[$suite]}" || failed=1
            unset "pid_of[$suite]"
        fi
    done
    if [ "$failed" -eq 0 ]; then
        console_tests &
        pid_of[console]=$!
    fi
fi
for pid in "${pid_of[@]}"; do
    wait "$pid" || failed=1
done
if [ "$#" -gt 1 ]; then
    if [ "$failed" -eq 0 ]; then
        echo "== test.sh: passed in $((SECONDS - began_all)) s"
    else
        echo "== test.sh: failed after $((SECONDS - began_all)) s" >&2
    fi
fi
exit "$failed"

#!/usr/bin/env bash
# Builds rowgen and runs every test: once optimised, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails, and
# once as rowgen.exe under Wine. Warnings count as errors here. Each suite has
# a build directory of its own (build-test, build-sanitize,
# build-windows-tests), so the quick start's build/ is never touched. What
# cmake, the compiler and ctest print goes to configure.log, build.log and
# ctest.log in each build directory and is shown only when that step fails; a
# passing suite prints one line, with the seconds it took.
#
# The suites named run side by side, each building while another's tests
# mostly wait for the programs they start, so that both cores stay busy: a
# suite's line comes when it is done, in whatever order that is. The Windows
# suite's console tests, which need the plain suite's build, start when both
# that suite and the plain one are done.
#
# Usage: bash test.sh [SUITE...]. Without a SUITE it runs plain, sanitize and
# windows (windows needs plain's build for its console tests).
# Two more suites are left to CI (.ci/run) for their time, and can be named
# here as well:
#   portable  the paths that macOS and the BSDs take, built and run on Linux:
#             ROWGEN_LINUX_EXTRAS and fdatasync off (build-portable)
#   libcxx    built with clang and libc++ instead of libstdc++ (build-libcxx)
# and three on other CPUs, cross-built and run under qemu-user, each with the
# tests that CI has the time for (see suite_emulated):
#   s390x     big-endian: the unit tests, the corpora's replay, the
#             end-to-end cases and the fault runs (build-test-s390x; Debian's
#             g++-s390x-linux-gnu)
#   armhf     32-bit ARM: the unit tests and the end-to-end cases
#             (build-test-armhf; Debian's g++-arm-linux-gnueabihf, as the
#             preset linux-static-armhf)
#   aarch64   64-bit ARM: the end-to-end cases (build-test-aarch64; Debian's
#             g++-aarch64-linux-gnu)
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
# Most tests spend their time waiting for the programs they start, at a
# pipe, a terminal or a lock: twice as many run at once as there are cores.
# Each waits for a state with a deadline of many seconds, not for a time,
# so a busier machine only makes them slower.
test_jobs=$((2 * jobs))
began_all=$SECONDS

# Ninja where it is installed, for a new build directory: it starts the
# compiler sooner than make, and keeps every core busy to the end.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# Configures the build directory $1 with the options that follow; a new one
# with Ninja where there is one, an old one as it was made.
configure() {  # build-directory cmake-options...
    local dir=$1
    shift
    if [ -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" "$@"
    else
        cmake -S . -B "$dir" "${generator[@]}" "$@"
    fi
}

# Runs "$@" with its output in the file $2; on failure shows that file and
# stops, naming the step $1.
quietly() {
    local step=$1 log=$2
    shift 2
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "test.sh: $step failed; the output above is in $log" >&2
        exit 1
    fi
}

# "61 passed", or "59 passed, 2 skipped", from ctest's log. ctest counts
# skipped tests among the passed ones and lists them as "(Skipped)". With a
# second argument the skipped tests are named too. Where ctest ran whole test
# programs and showed their output (-V), their own tests are counted.
summary() {  # log [names]
    awk -v names="${2:-}" '
        / tests passed, [0-9]+ tests failed out of [0-9]+$/ { total = $NF; failed = $(NF - 4) }
        /\(Skipped\)$/ { skipped++; list = list (skipped > 1 ? ", " : "") $3 }
        /^[0-9]+: \[       OK \] / { inner++ }
        /^[0-9]+: \[  SKIPPED \] .*\([0-9]+ ms\)$/ { inner_skipped++ }
        END {
            if (inner) {
                printf "%d passed", inner
                if (inner_skipped) printf ", %d skipped", inner_skipped
                printf " in %d programs\n", total
                exit
            }
            printf "%d passed", total - failed - skipped
            if (skipped) printf ", %d skipped", skipped
            if (skipped && names) printf " (%s)", list
            printf "\n"
        }' "$1"
}

# Configures, builds and tests one suite; ctest_options (an array) is added
# to ctest's, and before the tests run the suite waits for the process
# tests_need (its pid), if one is named.
ctest_options=()
tests_need=
run_suite() {  # name build-directory cmake-options...
    local name=$1 dir=$2 began=$SECONDS
    shift 2
    mkdir -p "$dir"
    quietly "configuring ($name)" "$dir/configure.log" \
        configure "$dir" -DROWGEN_BUILD_TESTS=ON -DROWGEN_WERROR=ON "$@"
    quietly "building ($name)" "$dir/build.log" cmake --build "$dir" -j "$jobs"
    if [ -n "$tests_need" ]; then
        wait "$tests_need" || exit 1
    fi
    quietly "tests ($name)" "$dir/ctest.log" \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$test_jobs" \
        ${ctest_options[@]+"${ctest_options[@]}"}
    echo "== tests ($name): $(summary "$dir/ctest.log") ($((SECONDS - began)) s)"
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

# The three suites that test.sh runs by default compile their files in
# batches, each batch as one (CMake's unity build): most of a file's compile
# time goes to the headers that every file parses again, and this takes a
# third off each build. The suites left to CI, and every other build, still
# compile each file alone, so that one which does not compile by itself is
# found there.
unity=(-DCMAKE_UNITY_BUILD=ON)

suite_plain() {
    run_suite plain build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo "${unity[@]}"
}

suite_sanitize() {
    (
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        run_suite "AddressSanitizer+UBSan" build-sanitize -DCMAKE_BUILD_TYPE=Debug \
            -DROWGEN_SANITIZE=ON "${unity[@]}"
    )
}

# What a Linux build does only on Linux turned off, and the fallback for a
# missing fdatasync (macOS) taken, so that every path the program takes
# elsewhere runs here too. Tests that need an extra skip and say so.
suite_portable() {
    run_suite "portable POSIX paths" build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DROWGEN_LINUX_EXTRAS=OFF -DROWGEN_HAVE_FDATASYNC=0
}

# clang and libc++ (macOS's C++ library), with a GoogleTest of its own, as
# the installed one is built against libstdc++.
suite_libcxx() {
    local missing=()
    command -v clang++ >/dev/null || missing+=("clang (clang)")
    printf '#include <version>\nint main() { return _LIBCPP_VERSION == 0; }\n' |
        clang++ -stdlib=libc++ -x c++ - -o /dev/null 2>/dev/null ||
        missing+=("libc++ (libc++-dev, libc++abi-dev)")
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("GoogleTest sources (googletest)")
    if [ "${#missing[@]}" -gt 0 ]; then
        skipped "clang with libc++" "${missing[*]}"
        return
    fi
    run_suite "clang with libc++" build-libcxx -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DROWGEN_GTEST_FROM_SOURCE=ON
}

# Another CPU under qemu-user: rowgen and the tests built for it, and the
# tests with the labels given (tests/CMakeLists.txt) run through the emulator,
# which the toolchain file finds. Only their programs are built, optimised as
# the static tarballs are, with Debian's cross compiler for the triple
# (cmake/TRIPLE.cmake). Tests that qemu-user cannot honour skip there and say
# why.
suite_emulated() {  # name cpu triple labels...
    local name=$1 cpu=$2 triple=$3 label targets=() missing=() began=$SECONDS
    local toolchain=cmake/$triple.cmake
    shift 3
    command -v "qemu-$cpu-static" >/dev/null || missing+=("qemu-user (qemu-user-static)")
    command -v "$triple-g++" >/dev/null || missing+=("the cross compiler (g++-$triple)")
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("GoogleTest sources (googletest)")
    if [ "${#missing[@]}" -gt 0 ]; then
        skipped "$name" "${missing[*]}"
        return
    fi
    for label in "$@"; do
        case $label in
            unit) targets+=(unit_tests) ;;
            e2e) targets+=(e2e_tests) ;;
            fault) targets+=(fault_tests) ;;
            corpus) targets+=(dialogue_fuzz_replay row_fuzz_replay) ;;
        esac
    done
    local dir=build-test-$cpu labels
    labels=$(IFS='|'; echo "$*")
    [ "$cpu" = arm ] && dir=build-test-armhf
    mkdir -p "$dir"
    quietly "configuring ($name)" "$dir/configure.log" \
        configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DROWGEN_BUILD_TESTS=ON -DROWGEN_WERROR=ON
    quietly "building ($name)" "$dir/build.log" cmake --build "$dir" -j "$jobs" --target rowgen "${targets[@]}"
    quietly "tests ($name)" "$dir/ctest.log" \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -L "^($labels)\$"
    echo "== tests ($name: $*): $(summary "$dir/ctest.log" names) ($((SECONDS - began)) s)"
}

suite_s390x() {
    suite_emulated "s390x under qemu" s390x s390x-linux-gnu unit corpus e2e fault
}

suite_armhf() {
    suite_emulated "32-bit ARM under qemu" arm arm-linux-gnueabihf unit e2e
}

suite_aarch64() {
    suite_emulated "aarch64 under qemu" aarch64 aarch64-linux-gnu e2e
}

# Windows: rowgen.exe cross-compiled with MinGW-w64 (the CMake preset
# "windows-tests") and every test run under Wine; then the console tests
# (console_tests), once the plain suite's build is there. Where MinGW-w64 or
# Wine is missing the suite is skipped with a line saying so.
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || true)
wineserver=$(command -v wineserver || command -v /usr/lib/wine/wineserver64 || true)
windows_missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    windows_missing+=("MinGW-w64 (g++-mingw-w64-x86-64-posix)")
[ -n "$wine" ] && [ -n "$wineserver" ] || windows_missing+=("Wine (wine64)")
[ -f /usr/src/googletest/CMakeLists.txt ] || windows_missing+=("GoogleTest sources (googletest)")
export WINEDEBUG=-all
export WINEPREFIX=$PWD/build-windows-tests/wine

suite_windows() {
    if [ "${#windows_missing[@]}" -gt 0 ]; then
        skipped "Windows under Wine" "${windows_missing[*]}"
        return
    fi
    mkdir -p "$WINEPREFIX"
    # One Wine session for the whole suite: a server that stays, and Wine's own
    # services started here with their output to the log, so that they do not
    # hold ctest's pipes open after a test has ended. Plain wineboot, not
    # "wineboot --init": the first Wine process of a session already runs the
    # init, and a second one starts a second service manager, which then keeps
    # starting services that the first one already runs, well into the suite.
    # It starts while the suite builds.
    quietly "starting Wine" build-windows-tests/wine.log \
        bash -c '"$1" -k 2>/dev/null; "$1" -w && "$1" -p && "$2" "$3" wineboot </dev/null' \
        _ "$wineserver" tests/under_emulator.sh "$wine" &
    tests_need=$!
    # Each test program runs whole under Wine (tests/CMakeLists.txt): the
    # line counts their tests, from their output.
    ctest_options=(-V)
    run_suite "Windows under Wine" build-windows-tests --preset windows-tests "${unity[@]}"
}

# The console itself: Ctrl-C while writing and Ctrl-Z at a prompt, typed on a
# pseudo-terminal that Wine makes a console (a Linux test from the plain
# build, run through under_emulator.sh for the Wine it starts).
console_tests() {
    if [ "${#windows_missing[@]}" -gt 0 ]; then
        return
    fi
    if [ ! -x build-test/tests/wine_console_tests ]; then
        echo "test.sh: the Windows suite needs the plain suite's build: bash test.sh plain windows" >&2
        exit 1
    fi
    local began=$SECONDS
    quietly "console tests (Windows under Wine)" build-windows-tests/console.log \
        tests/under_emulator.sh env ROWGEN_WINE="$wine" ROWGEN_EXE=build-windows-tests/rowgen.exe \
        build-test/tests/wine_console_tests
    echo "== console tests (Windows under Wine): $(grep -c '^\[       OK \]' build-windows-tests/console.log) passed ($((SECONDS - began)) s)"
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
# The Wine session ends with the script, whoever started it.
if [[ " $* " == *" windows "* ]] && [ -n "$wineserver" ]; then
    trap "'$wineserver' -k >/dev/null 2>&1 || true" EXIT
fi
# The Windows suite builds at a lower priority: its tests take seconds, and
# the cores go first to the builds whose tests take longest.
declare -A pid_of=()
for suite in "$@"; do
    if [ "$suite" = windows ] && [ "$#" -gt 1 ]; then
        (renice -n 10 "$BASHPID" >/dev/null && suite_windows) &
    else
        "suite_$suite" &
    fi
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

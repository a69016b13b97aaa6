#!/usr/bin/env bash
# Times rowgen writing a long row of objects beside the cheapest ways of
# putting the same bytes in the same place: dd writing as many zero bytes
# (the write-only floor, no formatting at all), cp of the finished file, an
# awk one-liner printing it, and cat of it to /dev/null. Prints median times,
# ratios, object lines per second and rowgen's peak memory, and how long
# copy_length takes to measure the copy beforehand. The figures are
# information only: the run fails when a program fails or the files differ.
#
#   bash bench/run.sh [--smoke] [--disk DIR] [LINES]
#
# LINES (or ROWGEN_BENCH_LINES) is the number of object lines, up to
# 2147483647, 10000000 by default (about 540 MB). ROWGEN_BENCH_RUNS is the
# number of runs behind each median, 11 by default, of which awk, slow and far
# from its target, makes only ROWGEN_BENCH_AWK_RUNS, 3. --smoke writes 200000
# lines, checks that the files match (with a second row that wraps around in
# 32 bits) and times nothing.
# Files go to a scratch directory in ROWGEN_BENCH_DIR when it is set, else
# on /dev/shm when there is one, else in /tmp.
#
# --disk DIR (or ROWGEN_BENCH_DISK) also times rowgen against dd with
# conv=fsync writing as many bytes into a fresh file in DIR, a folder on a
# real disk, in ROWGEN_BENCH_RUNS pairs of ROWGEN_BENCH_DISK_LINES lines (by
# default LINES), with the peak of the system's Dirty memory during each run
# (from /proc/meminfo) over what it was just before.
set -euo pipefail
export LC_ALL=C

usage="usage: bench/run.sh [--smoke] [--disk DIR] [LINES]"
smoke=false
lines=${ROWGEN_BENCH_LINES:-}
disk=${ROWGEN_BENCH_DISK:-}
while (($#)); do
    case $1 in
        --smoke) smoke=true ;;
        --disk)
            (($# >= 2)) || { echo "$usage" >&2; exit 2; }
            disk=$2
            shift
            ;;
        *[!0-9]* | '') echo "$usage" >&2; exit 2 ;;
        *) lines=$1 ;;
    esac
    shift
done
if [ -n "$disk" ] && [ ! -d "$disk" ]; then
    echo "bench: $disk is not a folder" >&2
    exit 2
fi
if $smoke; then
    lines=${lines:-200000}
else
    lines=${lines:-10000000}
fi
runs=${ROWGEN_BENCH_RUNS:-11}
awk_runs=${ROWGEN_BENCH_AWK_RUNS:-3}

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ROWGEN_BENCH_BUILD:-$root/build-bench}
# The build's output is kept in $build/bench-build.log and shown only when it
# fails, so that a passing --smoke run prints one line.
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DROWGEN_BUILD_TESTS=OFF &&
    cmake --build "$build" --target rowgen copy_length_bench print_plain_copy -j 2; } >"$build/bench-build.log" 2>&1; then
    cat "$build/bench-build.log" >&2
    echo "bench: building rowgen failed; the output above is in $build/bench-build.log" >&2
    exit 1
fi
rowgen=$build/rowgen
# The tests' model of the copy (tests/plain_copy.h), which every check here
# holds rowgen's file to.
model=$build/print_plain_copy

# ROWGEN_BENCH_DIR chooses where the files go, for instance a directory on
# a disk, where the flush to stable storage that rowgen makes before it
# reports success costs real time (on tmpfs it costs nothing).
if [ -n "${ROWGEN_BENCH_DIR:-}" ]; then
    base=$ROWGEN_BENCH_DIR
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=/dev/shm
else
    base=${TMPDIR:-/tmp}
fi
scratch=$(mktemp -d "$base/rowgen-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
files=$scratch/files  # real files, on the scratch directory's file system
null=$scratch/null    # Example.ini is a symlink to /dev/null here
mkdir "$files" "$null"
ln -s /dev/null "$null/Example.ini"

# The answers typed at the menu, ending with 6 (generate). The row starts at
# 0,16384 and moves by 1,-3: x counts up from 2, y down through 0 into the
# negative numbers, and both change length as they go.
answers() {  # lines x y add_x add_y image layer mode display_time object_id object_name
    printf '1 %s 2 %s 3 %s 4 %s 5 %s 7 %s 8 %s 9 %s 10 %s 11 %s 12 %s 6\n' \
        "$2" "$3" "$4" "$5" "$1" "$6" "$7" "$8" "$9" "${10}" "${11}"
}
row=(0 16384 1 -3 IMAGE0 AfterTiles ShowAlways 100 1 ships.bm2)
answers "$lines" "${row[@]}" >"$scratch/answers"
answers 10 "${row[@]}" >"$scratch/answers-10"

# What a user would write instead of rowgen: the same file from awk, which
# does the arithmetic of the coordinates; the header and the rest of each
# line are the model's, taken once beforehand, so that only awk is timed.
awk_program='BEGIN {
    printf "%s", ENVIRON["ROWGEN_HEADER"]
    tail = ENVIRON["ROWGEN_TAIL"]
    x += ax; y += ay
    for (i = 0; i < n; i++) {
        x += ax; y += ay
        printf "%d,%d%s\r\n", x, y, tail
    }
}'
# The model's header and line tail for the answers in $1, into the
# environment; a header's last line break is kept.
model_parts() {  # answers-file
    ROWGEN_HEADER=$("$model" --header <"$1" && printf x)
    export ROWGEN_HEADER=${ROWGEN_HEADER%x}
    ROWGEN_TAIL=$("$model" --tail <"$1")
    export ROWGEN_TAIL
}
awk_row() {  # lines x y add_x add_y
    awk -v n="$1" -v x="$2" -v y="$3" -v ax="$4" -v ay="$5" "$awk_program"
}

rowgen_into() {  # directory [answers file]
    (cd "$1" && exec "$rowgen" <"${2:-$scratch/answers}" >/dev/null)
}

same_bytes() {  # expected actual what
    if ! cmp -s "$1" "$2"; then
        echo "bench: $3 differs from rowgen's file:" >&2
        cmp "$1" "$2" >&2 || true
        exit 1
    fi
}

# Check: rowgen's file, the model's, awk's file and a copy hold the same
# bytes, and rowgen into /dev/null succeeds. These runs also warm up the
# binaries and caches.
rowgen_into "$files"
mv "$files/Example.ini" "$scratch/expected.ini"
expected=$scratch/expected.ini
bytes=$(stat -c %s "$expected")
"$model" <"$scratch/answers" >"$files/model.ini"
same_bytes "$files/model.ini" "$expected" "the model's file"
rm -f "$files/model.ini"
model_parts "$scratch/answers"
awk_row "$lines" "${row[@]:0:4}" >"$files/awk.ini"
same_bytes "$expected" "$files/awk.ini" "awk's file"
cp "$expected" "$files/copy.ini"
same_bytes "$expected" "$files/copy.ini" "the copy"
rm -f "$files/awk.ini" "$files/copy.ini"
rowgen_into "$null"

if $smoke; then
    # Large steps wrap around in 32 bits and reach 9 and 10 digits and the
    # extreme values; awk does the wrapping by hand.
    wrap=(2147483000 -2147483000 1000000007 -999999937 I L M -2147483648 2147483647 o)
    answers 5000 "${wrap[@]}" >"$scratch/answers-wrap"
    rowgen_into "$files" "$scratch/answers-wrap"
    "$model" <"$scratch/answers-wrap" >"$files/model.ini"
    same_bytes "$files/model.ini" "$files/Example.ini" "the model's wrapping file"
    model_parts "$scratch/answers-wrap"
    awk_program=${awk_program//'x += ax; y += ay'/'x = wrap(x + ax); y = wrap(y + ay)'}
    awk_program+='
function wrap(v) { return v > 2147483647 ? v - 4294967296 : v < -2147483648 ? v + 4294967296 : v }'
    awk_row 5000 "${wrap[@]:0:4}" >"$files/awk.ini"
    same_bytes "$files/Example.ini" "$files/awk.ini" "awk's wrapping file"
    echo "== bench smoke: rowgen, the model, awk and cp wrote the same $bytes bytes ($lines lines); the wrapping row matches too"
    exit 0
fi

# Appends the wall time of "$@" in seconds to the file $1. Every command runs
# in a forked subshell, as rowgen does for its cd, so all pay the same fork.
timed() {
    local times=$1 start end
    shift
    start=$EPOCHREALTIME
    "$@"
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$times"
}
rowgen_file() {
    rowgen_into "$files"
}
# The write-only floor: as many bytes in the same pieces of 128 KiB, with
# nothing to format; and the same followed by the flush to stable storage.
dd_file() {
    (exec dd if=/dev/zero of="$files/Example.ini" bs=128K iflag=count_bytes count="$bytes" status=none)
}
dd_sync_file() {
    (exec dd if=/dev/zero of="$files/Example.ini" bs=128K iflag=count_bytes count="$bytes" \
        conv=fdatasync status=none)
}
cp_file() {
    (exec cp "$expected" "$files/Example.ini")
}
# rowgen flushes its copy to stable storage before it reports success; this
# yardstick pays for the same flush.
cp_sync_file() {
    (cp "$expected" "$files/Example.ini" && exec sync --data "$files/Example.ini")
}
awk_file() {
    (awk_row "$lines" "${row[@]:0:4}" >"$files/Example.ini")
}
rowgen_null() {
    rowgen_into "$null"
}
awk_null() {
    (awk_row "$lines" "${row[@]:0:4}" >/dev/null)
}
cat_null() {
    (exec cat "$expected" >/dev/null)
}

# Each writer into a file writes a fresh one that is removed before the next
# run, so all meet the same page cache. On a virtual machine, memory left free
# for a few seconds may go back to the host and is slow to touch again: an
# untimed copy takes that cost before the timed writers, which then reuse
# memory freed just before. rowgen and its yardstick swap places every other
# run all the same.
run_writer() {  # writer
    timed "$scratch/$1.times" "$1"
    if [[ $1 == *_file ]]; then
        [ "$(stat -c %s "$files/Example.ini")" = "$bytes" ] || {
            echo "bench: $1 wrote the wrong number of bytes" >&2
            exit 1
        }
        rm -f "$files/Example.ini"
    fi
}
for ((run = 1; run <= runs; run++)); do
    if ((run % 2)); then
        order=(rowgen_file dd_file dd_sync_file cp_file cp_sync_file rowgen_null cat_null)
    else
        order=(cp_sync_file cp_file dd_sync_file dd_file rowgen_file cat_null rowgen_null)
    fi
    cp "$expected" "$files/Example.ini"
    rm -f "$files/Example.ini"
    for writer in "${order[@]}"; do
        run_writer "$writer"
    done
done
for ((run = 1; run <= awk_runs; run++)); do
    run_writer awk_file
    run_writer awk_null
done

median() {
    sort -g "$scratch/$1.times" |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
fastest() {
    sort -g "$scratch/$1.times" | head -n 1
}
# The median of the ratios $1 / $2 taken run by run: the two ran side by
# side in each round, so a slow spell of the machine touches both.
median_ratio() {
    paste "$scratch/$1.times" "$scratch/$2.times" | awk '{ print $1 / $2 }' | sort -g |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Peak resident memory in KiB of one rowgen run into a fresh file.
peak_kib() {  # answers file
    (cd "$files" && /usr/bin/time -f %M -o "$scratch/peak" "$rowgen" <"$1" >/dev/null)
    rm -f "$files/Example.ini"
    cat "$scratch/peak"
}
if [ -x /usr/bin/time ]; then
    peak_n=$(peak_kib "$scratch/answers")
    peak_10=$(peak_kib "$scratch/answers-10")
else
    peak_n=unknown peak_10=unknown
fi

awk -v lines="$lines" -v bytes="$bytes" -v runs="$runs" -v awk_runs="$awk_runs" -v dir="$base" -v fs="$(stat -f -c %T "$base")" \
    -v rf="$(median rowgen_file)" -v cf="$(median cp_file)" -v af="$(median awk_file)" \
    -v csf="$(median cp_sync_file)" \
    -v df="$(median dd_file)" -v dsf="$(median dd_sync_file)" \
    -v rdf="$(median_ratio rowgen_file dd_file)" -v rdsf="$(median_ratio rowgen_file dd_sync_file)" \
    -v rn="$(median rowgen_null)" -v an="$(median awk_null)" -v cn="$(median cat_null)" \
    -v rf_min="$(fastest rowgen_file)" -v cf_min="$(fastest cp_file)" \
    -v rn_min="$(fastest rowgen_null)" -v cn_min="$(fastest cat_null)" \
    -v peak_n="$peak_n" -v peak_10="$peak_10" -v cores="$(nproc)" '
function verdict(ok) { return ok ? "met" : "missed" }
BEGIN {
    printf "%d object lines, %.0f bytes; median of %d runs (awk: %d); machine: %d cores\n",
        lines, bytes, runs, awk_runs, cores
    printf "\ninto a fresh file in %s (%s):\n", dir, fs
    printf "  rowgen  %8.3f s  %6.1f M lines/s  %6.0f MB/s\n", rf, lines / rf / 1e6, bytes / rf / 1e6
    printf "  dd      %8.3f s  %6s            %6.0f MB/s  (zeros, 128 KiB a write)\n", df, "", bytes / df / 1e6
    printf "  dd+sync %8.3f s  %6s            %6.0f MB/s  (the same, conv=fdatasync)\n", dsf, "", bytes / dsf / 1e6
    printf "  cp      %8.3f s  %6s            %6.0f MB/s\n", cf, "", bytes / cf / 1e6
    printf "  cp+sync %8.3f s  %6s            %6.0f MB/s  (cp, then sync --data)\n", csf, "", bytes / csf / 1e6
    printf "  awk     %8.3f s  %6.1f M lines/s\n", af, lines / af / 1e6
    printf "\ninto /dev/null:\n"
    printf "  rowgen  %8.3f s  %6.1f M lines/s  %6.0f MB/s\n", rn, lines / rn / 1e6, bytes / rn / 1e6
    printf "  awk     %8.3f s  %6.1f M lines/s\n", an, lines / an / 1e6
    printf "  cat     %8.3f s  %6s            %6.0f MB/s\n", cn, "", bytes / cn / 1e6
    printf "\nratios run by run, median (target):\n"
    printf "  rowgen / dd, into %-9s %6.2f  (at most 1.15 on tmpfs: %s)\n", dir, rdf,
        fs == "tmpfs" ? verdict(rdf <= 1.15) : "not tmpfs"
    printf "  rowgen / (dd+sync), into %-9s %6.2f\n", dir, rdsf
    printf "\nratios of the medians (target), and of the fastest runs:\n"
    printf "  rowgen / cp, into %-9s %6.2f  (at most 1.5: %s)  %6.2f\n", dir, rf / cf,
        verdict(rf / cf <= 1.5), rf_min / cf_min
    printf "  rowgen / (cp+sync), into %-9s %6.2f\n", dir, rf / csf
    printf "  awk / rowgen, into /dev/null %6.2f  (at least 15: %s)\n", an / rn, verdict(an / rn >= 15)
    printf "  rowgen / cat, into /dev/null %6.2f  (at most 2: %s)    %6.2f\n", rn / cn,
        verdict(rn / cn <= 2), rn_min / cn_min
    printf "\npeak resident memory of rowgen:\n"
    printf "  %d lines: %s KiB; 10 lines: %s KiB", lines, peak_n, peak_10
    if (peak_n != "unknown")
        printf "; difference %d KiB (at most 1024: %s)", peak_n - peak_10, verdict(peak_n - peak_10 <= 1024)
    printf "\n"
}'

# On a disk: rowgen against dd with conv=fsync, which pays for the same
# flush to stable storage, in pairs whose order alternates, each into a
# fresh file after a sync, so that neither meets what the other left to
# write; and how much of the system's memory waited to be written (Dirty
# in /proc/meminfo, sampled every 20 ms) at most during each run, over what
# it was just before. Other programs' writes count too: the medians say
# more than the largest.
dirty_kib() {
    local key value
    while read -r key value _; do
        if [ "$key" = Dirty: ]; then
            echo "$value"
            return
        fi
    done </proc/meminfo
}
# Samples Dirty until it is sent TERM, then appends the most it rose over
# `before` to the file $1.
sample_dirty() {  # file before
    # shellcheck disable=SC2034  # `before` is read by the trap
    local out=$1 before=$2 peak=$2 now
    trap 'echo $((peak - before)) >>"$out"; exit 0' TERM
    while :; do
        now=$(dirty_kib)
        ((now > peak)) && peak=$now
        sleep 0.02
    done
}
disk_rounds() {
    local disk_lines=${ROWGEN_BENCH_DISK_LINES:-$lines} disk_bytes sampler
    # Global, for the trap that removes it at the end.
    here=$(mktemp -d "$disk/rowgen-bench.XXXXXX")
    trap 'rm -rf "$scratch" "$here"' EXIT
    answers "$disk_lines" "${row[@]}" >"$scratch/answers-disk"
    rowgen_disk() {
        (cd "$here" && exec "$rowgen" <"$scratch/answers-disk" >/dev/null)
    }
    dd_fsync_disk() {
        (exec dd if=/dev/zero of="$here/Example.ini" bs=128K iflag=count_bytes count="$disk_bytes" \
            conv=fsync status=none)
    }
    rowgen_disk
    disk_bytes=$(stat -c %s "$here/Example.ini")
    if [ "$disk_lines" = "$lines" ]; then
        same_bytes "$expected" "$here/Example.ini" "rowgen's file on $disk"
    fi
    rm -f "$here/Example.ini"
    local order
    for ((run = 1; run <= runs; run++)); do
        if ((run % 2)); then
            order=(rowgen_disk dd_fsync_disk)
        else
            order=(dd_fsync_disk rowgen_disk)
        fi
        for writer in "${order[@]}"; do
            sync
            sample_dirty "$scratch/${writer}_dirty.times" "$(dirty_kib)" &
            sampler=$!
            timed "$scratch/$writer.times" "$writer"
            kill -TERM "$sampler"
            wait "$sampler" || true
            [ "$(stat -c %s "$here/Example.ini")" = "$disk_bytes" ] || {
                echo "bench: $writer wrote the wrong number of bytes on $disk" >&2
                exit 1
            }
            rm -f "$here/Example.ini"
        done
    done
    sync
    awk -v lines="$disk_lines" -v bytes="$disk_bytes" -v runs="$runs" -v dir="$disk" \
        -v fs="$(stat -f -c %T "$disk")" \
        -v r="$(median rowgen_disk)" -v d="$(median dd_fsync_disk)" \
        -v ratio="$(median_ratio rowgen_disk dd_fsync_disk)" \
        -v rdirty="$(median rowgen_disk_dirty)" -v ddirty="$(median dd_fsync_disk_dirty)" \
        -v rdirty_max="$(sort -g "$scratch/rowgen_disk_dirty.times" | tail -n 1)" \
        -v ddirty_max="$(sort -g "$scratch/dd_fsync_disk_dirty.times" | tail -n 1)" '
BEGIN {
    printf "\non a disk: %d object lines, %.0f bytes, into a fresh file in %s (%s); medians of %d pairs\n",
        lines, bytes, dir, fs, runs
    printf "  rowgen   %8.3f s  %6.0f MB/s\n", r, bytes / r / 1e6
    printf "  dd+fsync %8.3f s  %6.0f MB/s  (zeros, 128 KiB a write, conv=fsync)\n", d, bytes / d / 1e6
    printf "  rowgen / (dd+fsync), run by run %6.2f  (at most 0.95 from 5000000 lines on: %s)\n", ratio,
        lines < 5000000 ? "fewer lines" : ratio <= 0.95 ? "met" : "missed"
    printf "  Dirty memory during a run, most over before: rowgen %.1f MiB (largest %.1f), dd+fsync %.1f MiB (largest %.1f)\n",
        rdirty / 1024, rdirty_max / 1024, ddirty / 1024, ddirty_max / 1024
}'
}
if [ -n "$disk" ]; then
    if [ -r /proc/meminfo ]; then
        disk_rounds
    else
        echo "bench: --disk needs /proc/meminfo for the Dirty memory" >&2
        exit 2
    fi
fi

# How long measuring a copy before it is written takes, on this row and on
# the rows that cost that most.
echo
"$build/copy_length_bench" "$lines"

#!/usr/bin/env bash
# Power cuts on a real file system: trials, each on a new ext4 file system
# (data=ordered) on a loop device, in which tests/power_cut.cpp runs rowgen
# again and again, in runs of four kinds, until it shuts the file system
# down without flushing its journal at a moment drawn from the seed; then
# the file system is unmounted, mounted again (its journal replayed, as
# after a reboot), and every run's file is checked against what rowgen
# promises after a power cut. Trials go on until SECONDS have passed (100 by
# default), so that the whole takes about two minutes.
#
# Usage: bash tests/power_cut.sh BUILD-DIRECTORY [SECONDS [SEED]]
# BUILD-DIRECTORY holds rowgen and tests/power_cut (the plain build's,
# build-test). It needs root, a loop device and ext4; where one is missing
# it says "skipped: <why>" on its last line and exits 0: skipped is not
# passed, and says so. The last line is the summary otherwise; any trial
# that finds a broken promise fails the whole, after all trials have run,
# so that the count of failing trials shows how often a fault is caught.
set -euo pipefail

build=${1:?usage: bash tests/power_cut.sh BUILD-DIRECTORY [SECONDS [SEED]]}
budget=${2:-100}
seed=${3:-$(date +%s)}
build=$(cd "$build" && pwd)
rowgen=$build/rowgen
helper=$build/tests/power_cut

skip() {
    echo "skipped: $*"
    exit 0
}

[ -x "$rowgen" ] && [ -x "$helper" ] || {
    echo "power_cut.sh: $rowgen or $helper is not built" >&2
    exit 2
}
[ "$(id -u)" -eq 0 ] || skip "not root, and only root can mount a loop device"
command -v losetup >/dev/null || skip "no losetup (util-linux)"
command -v mkfs.ext4 >/dev/null || skip "no mkfs.ext4 (e2fsprogs)"
grep -qw ext4 /proc/filesystems || modprobe ext4 2>/dev/null || true
grep -qw ext4 /proc/filesystems || skip "this kernel has no ext4"
[ -e /dev/loop-control ] || modprobe loop 2>/dev/null || true
[ -e /dev/loop-control ] || skip "this machine has no loop devices"

work=$(mktemp -d "${TMPDIR:-/tmp}/power_cut.XXXXXX")
mnt=$work/mnt
device=
helper_pid=
# Whatever happens, nothing stays: the helper, the mount, the loop device
# and the folder.
cleanup() {
    if [ -n "$helper_pid" ]; then
        kill "$helper_pid" 2>/dev/null || true
        wait "$helper_pid" 2>/dev/null || true
    fi
    # A run that the helper started ends with it, in a moment.
    local tries=0
    while mountpoint -q "$mnt" 2>/dev/null && ! umount "$mnt" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -eq 50 ]; then
            umount -l "$mnt" || true
            break
        fi
        sleep 0.1
    done
    if [ -n "$device" ]; then
        losetup -d "$device" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$mnt"
image=$work/disk.img
truncate -s 512M "$image"
device=$(losetup -f --show "$image" 2>/dev/null) || skip "no free loop device (losetup -f failed)"

# A new file system on the device. Just after a mount or an attach the
# kernel may still hold the device for a moment: mkfs then says it is in
# use, and is asked again.
make_file_system() {
    local tries=0
    until mkfs.ext4 -q -F "$device" >"$work/mkfs.log" 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -eq 20 ]; then
            cat "$work/mkfs.log" >&2
            echo "power_cut.sh: mkfs.ext4 failed on $device" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# Unmounts, and waits until the kernel has let go of the file system: a
# mount made while it still holds the one that was shut down would be that
# one again, where every read fails.
unmount_disk() {
    umount "$mnt"
    local tries=0
    while [ -e "/sys/fs/ext4/${device#/dev/}" ]; do
        tries=$((tries + 1))
        if [ "$tries" -eq 300 ]; then
            echo "power_cut.sh: the kernel still holds the file system on $device 30 s after umount" >&2
            exit 1
        fi
        sleep 0.1
    done
}

mount_disk() {
    mount -t ext4 -o data=ordered "$device" "$mnt" || {
        echo "power_cut.sh: cannot mount $device" >&2
        dmesg 2>/dev/null | tail -n 5 >&2
        exit 1
    }
}

# Runs the helper in the background, so that the cleanup can end it.
helper() {
    "$helper" "$@" &
    helper_pid=$!
    local status=0
    wait "$helper_pid" || status=$?
    helper_pid=
    return "$status"
}

began=$SECONDS
trials=0
failed=0
totals=(0 0 0 0 0 0 0 0)
while [ $((SECONDS - began)) -lt "$budget" ]; do
    trial_seed=$((seed + trials))
    trials=$((trials + 1))
    make_file_system
    mount_disk
    helper run "$rowgen" "$mnt" "$trial_seed" "$work/manifest"
    unmount_disk
    # As after a reboot: the journal is replayed.
    mount_disk
    status=0
    counts=$(helper check "$mnt" "$work/manifest" 2>"$work/check.log") || status=$?
    unmount_disk
    if [ "$status" -ne 0 ]; then
        failed=$((failed + 1))
        echo "trial $trials (seed $trial_seed) broke a promise:"
        cat "$work/check.log"
        for errors in "$work"/manifest.stderr-*; do
            [ -s "$errors" ] && echo "  ${errors##*-}: $(tail -n 1 "$errors")"
        done
    fi
    rm -f "$work"/manifest.stderr-*
    read -r -a counts_now <<<"$counts"
    for i in "${!totals[@]}"; do
        totals[i]=$((totals[i] + ${counts_now[i]:-0}))
    done
done

summary="$trials trials of seed $seed, ${totals[0]} runs (${totals[1]} appending to a synced file, \
${totals[2]} stopped while writing, ${totals[3]} on a file a shell's >> made, ${totals[4]} with no file; \
${totals[5]} exited 0, ${totals[7]} ended by the signal, ${totals[6]} cut during the run) in $((SECONDS - began)) s"
if [ "$failed" -ne 0 ]; then
    echo "power_cut.sh: $failed of $trials trials broke a promise; $summary" >&2
    exit 1
fi
echo "no promise broken: $summary"

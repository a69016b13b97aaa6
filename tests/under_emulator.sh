#!/usr/bin/env bash
# under_emulator.sh COMMAND [ARG...]
#
# Runs COMMAND (an emulator, Wine or qemu-user, or a program that starts
# one) with address space randomisation turned off and in the locale
# C.UTF-8, and passes its output and exit status through. When it fails, one
# more line on standard error says how it ended: a program that dies before
# it prints anything, or whose buffered output is lost with it, still shows
# why ctest calls it failed.
#
# Why no randomisation: Debian's Wine 8 has no preloader. Its loader sits at
# the fixed address 0x7d000000, and the kernel may put the loader's heap
# anywhere in the gigabyte above it. About one start in 7,700 the heap covers
# 0x7ffe0000, the page that Wine maps for the data every Windows process
# shares; Wine then exits with status 1 before the program runs, and says why
# only in an "err:" line that WINEDEBUG=-all hides. A Wine process started
# from this one (rowgen.exe under a test) inherits the setting. Without
# randomisation the heap follows the loader, 48 MiB below that page, every
# time. qemu-user needs none of this, and loses nothing by it.
#
# Why C.UTF-8: Wine takes a program's ANSI code page from its locale, and
# this one gives 1252, whatever the developer's own, as the end-to-end cases
# that keep words in that code page expect. A Wine process started from this
# one inherits it too.
export LC_ALL=C.UTF-8
no_randomisation=(setarch "$(uname -m)" --addr-no-randomize)
if ! "${no_randomisation[@]}" true 2>/dev/null; then
    # A sandbox that forbids the personality call: run as is, and say so if
    # the run fails.
    no_randomisation=()
fi
"${no_randomisation[@]}" "$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
    echo "under_emulator.sh: $* was ended by signal $((status - 128))" >&2
elif [ "$status" -ne 0 ]; then
    # Wine passes on the low byte of the Windows exit code.
    echo "under_emulator.sh: $* ended with exit status $status" >&2
fi
if [ "$status" -ne 0 ] && [ "${#no_randomisation[@]}" -eq 0 ]; then
    echo "under_emulator.sh: address space randomisation could not be turned off here," \
        "so Wine fails to start about once in 7,700 starts" >&2
fi
exit "$status"

#!/usr/bin/env bash
# under_wine.sh COMMAND [ARG...]
#
# Runs a Windows test program through Wine (COMMAND is Wine, or a wrapper
# that ends in Wine) and passes its output and exit status through. When it
# fails, one more line on standard error says how it ended: a program that
# dies before it prints anything, or whose buffered output is lost with it,
# still shows why ctest calls it failed.
"$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
    echo "under_wine.sh: $* was ended by signal $((status - 128))" >&2
elif [ "$status" -ne 0 ]; then
    # Wine passes on the low byte of the Windows exit code.
    echo "under_wine.sh: $* ended with exit status $status" >&2
fi
exit "$status"

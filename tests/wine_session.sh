#!/usr/bin/env bash
# wine_session.sh start|stop WINESERVER [WINE]
#
# The Wine session of the Windows suite, as ctest's fixture wine_session
# (tests/CMakeLists.txt): one server for the prefix WINEPREFIX that stays
# between the test programs, and Wine's own services started once, before
# the first of them. Everything Wine prints goes to WINEPREFIX.log, and
# nothing it starts keeps a descriptor of ctest's: the server and the
# services outlive this script, and ctest waits for the end of every pipe it
# gave a test, so a service holding one kept ctest waiting until its timeout
# although every test had passed.
#
# Plain wineboot, not "wineboot --init": the first Wine process of a session
# already runs the init, and a second one starts a second service manager,
# which then keeps starting services that the first one already runs.
#
# One action at a time in a prefix (flock on WINEPREFIX.lock): test.sh
# starts a session while the suite builds, so that a new prefix is made
# then rather than in the first test, and ctest's start, which ends any
# session before its own, waits for that one to be up.
set -uo pipefail
action=$1 wineserver=$2
log=$WINEPREFIX.log
mkdir -p "$WINEPREFIX"
exec 3>&2 </dev/null >>"$log" 2>&1 4>"$WINEPREFIX.lock"
flock 4
case $action in
    start)
        "$wineserver" -k 3>&- 4>&-
        "$wineserver" -w 3>&- 4>&- && "$wineserver" -p 3>&- 4>&- &&
            "$(dirname "$0")/under_emulator.sh" "$3" wineboot 3>&- 4>&-
        ;;
    stop)
        "$wineserver" -k 3>&- 4>&-
        "$wineserver" -w 3>&- 4>&-
        exit 0
        ;;
esac
status=$?
[ "$status" -eq 0 ] || echo "wine_session.sh: starting Wine failed (exit $status); see $log" >&3
exit "$status"

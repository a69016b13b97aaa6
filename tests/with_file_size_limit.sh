#!/usr/bin/env bash
# with_file_size_limit.sh KIB COMMAND [ARG...]
#
# Runs COMMAND with every file it writes limited to KIB KiB, and with SIGXFSZ
# ignored, so that a write past the limit fails with an error instead of
# ending the process. Under Wine this makes a real write of rowgen.exe fail
# half-way. ROWGEN_FILE_SIZE_LIMIT tells the tests the limit in bytes.
set -eu
limit_kib=$1
shift
trap '' XFSZ
ulimit -f "$limit_kib"
export ROWGEN_FILE_SIZE_LIMIT=$((limit_kib * 1024))
exec "$@"

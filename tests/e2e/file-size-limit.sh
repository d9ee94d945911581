#!/usr/bin/env bash
# usage: file-size-limit.sh KIB PROGRAM [ARGUMENTS]
# Runs the program with every file it writes limited to KIB KiB, as a disk
# that fills would limit it: a write past the limit fails (Wine reports the
# disk as full) instead of ending the process, since SIGXFSZ is ignored.
set -eu
limit=$1
shift
trap '' XFSZ
ulimit -f "$limit"
exec "$@"

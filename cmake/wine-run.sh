#!/bin/sh
# Runs a cross-built Windows program under wine, for CTest.
# A missing program must not pass for a failing one: wine also exits with 1
# when it cannot find the file, which is the exit status the death tests look
# for, so the file is checked first.
# A persistent wineserver should already be running (wine-session.sh start),
# otherwise the server wine starts here inherits CTest's pipes and CTest waits
# for it long after the test has ended.
program=$1
if [ ! -f "$program" ]; then
  echo "wine-run: no such program: $program" >&2
  exit 127
fi
shift
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG
exec wine "$program" "$@"

#!/bin/sh
# start: creates the wine prefix folder, starts a persistent wineserver and
# warms wine up; stop: ends that wineserver. Every wine process here has its
# standard streams on /dev/null, so none holds on to a caller's pipe.
# Uses WINEPREFIX when set (the CTest tests set the build's own), otherwise ~/.wine.
set -e
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG
prefix=${WINEPREFIX:-$HOME/.wine}
case "$1" in
  start)
    mkdir -p "$prefix"
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac

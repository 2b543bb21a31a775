#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in, if it is not there yet, maps
# drive letters in its dosdevices/ to Linux folders, and starts its session:
#   WINEPREFIX=/abs/prefix bash tests/windows/prefix.sh start d=/abs/folder ...
#   WINEPREFIX=/abs/prefix bash tests/windows/prefix.sh stop
# The session is a wineserver kept up (-p) with Wine's own background
# programs (services.exe and the rest) already running. Those live on after
# the program that started them, holding its standard output and error: had
# a test program started them, ctest would wait on its output to the timeout.
# Started here, they hold /dev/null.
#
# The prefix is 64-bit, made without its GUI, Mono or Gecko; a lock keeps two
# runs from making it at once, and a folder that holds something other than a
# Wine prefix is refused, never cleared. Each drive folder is made when
# missing and its link is absolute (a relative link in dosdevices/ is taken
# relative to dosdevices/ itself).
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix folder}"
case "$WINEPREFIX" in /*) ;; *) echo "prefix.sh: WINEPREFIX must be absolute: $WINEPREFIX" >&2; exit 2 ;; esac
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
action=${1:-}
shift || true
case "$action" in
  start) ;;
  stop)
    wineserver --kill 2>/dev/null || true
    wineserver --wait 2>/dev/null || true
    exit 0 ;;
  *) echo "usage: prefix.sh start [letter=/abs/folder ...] | prefix.sh stop" >&2; exit 2 ;;
esac

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  if [ -d "$WINEPREFIX" ] && [ -n "$(ls -A "$WINEPREFIX")" ]; then
    echo "prefix.sh: $WINEPREFIX holds files but no Wine prefix; remove it first" >&2
    exit 1
  fi
  wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
  # wineboot returns before its server has written the registry out.
  wineserver --wait
  [ -e "$WINEPREFIX/system.reg" ] || { echo "prefix.sh: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
fi

for mapping in "$@"; do
  letter=${mapping%%=*}
  folder=${mapping#*=}
  case "$letter" in [a-y]) ;; *) echo "prefix.sh: not a drive letter a-y: $letter" >&2; exit 2 ;; esac
  case "$folder" in /*) ;; *) echo "prefix.sh: the folder for $letter: must be absolute: $folder" >&2; exit 2 ;; esac
  mkdir -p "$folder"
  ln -sfn "$folder" "$WINEPREFIX/dosdevices/$letter:"
done

# The lock is let go before the session starts: its programs would hold it.
exec 9>&-
# A second -p finds the server already up and says so with status 2.
wineserver --persistent </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
wineboot </dev/null >/dev/null 2>&1

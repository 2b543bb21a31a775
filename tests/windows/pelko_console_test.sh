#!/usr/bin/env bash
# pelko.exe in a real terminal: run under wine in an 80 x 25 tmux pane of its
# own (a private socket), from its own folder with its settings file, over a
# filebase on drive D:. Checks the final screen (its boxes, its colours as the
# terminal shows them, the cursor shown on row 21, or on the last row of a
# pane of fewer rows) and that a key stops a long walk early, the filebase
# rewritten only as far as the walk got:
#   bash pelko_console_test.sh <pelko.exe> <folder of drive D:> <work folder>
set -uo pipefail
exe=$1
drive=$2
work=$3
command -v tmux >/dev/null || { echo "tmux is not installed (apt-get install tmux)"; exit 1; }
rm -rf "$work" "$drive/cons"
mkdir -p "$work/short" "$work/small" "$work/long" "$drive/cons/files"
# A tmux server of its own for each run: a new server on the socket of one
# just killed may meet it still going away and die with it.
socket=pelko-wine-console-$$-short
t() { tmux -L "$socket" -f /dev/null "$@"; }
# tmux leaves a server's socket behind: it goes with the server.
trap 'for run in short small long; do tmux -L "pelko-wine-console-$$-$run" kill-server 2>/dev/null; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/pelko-wine-console-$$-$run"; done' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Records of missing files, each flagged for delete when its turn comes.
make_filebase() {  # <records> <file>
  python3 - "$1" "$2" <<'PY'
import struct, sys
count, out = int(sys.argv[1]), sys.argv[2]
with open(out, "wb") as f:
    for i in range(count):
        r = bytearray(567)
        name = b"F%06d.ARJ" % i
        r[2:2 + len(name)] = name
        struct.pack_into("<i", r, 15, 10)
        path = b"D:\\CONS\\FILES\\" + name
        r[47:47 + len(path)] = path
        f.write(r)
PY
}
for run in short small long; do
  cp "$exe" "$work/$run/pelko.exe"
  printf 'D:\\CONS\\%s.DAT\r\nN\r\nY\r\nNON\r\n\r\n' "$run" >"$work/$run/pelko.CFG"
done
echo present >"$drive/cons/files/f000000.arj"
make_filebase 20 "$drive/cons/short.dat"
make_filebase 20 "$drive/cons/small.dat"
make_filebase 100000 "$drive/cons/long.dat"

# Waits up to 30 seconds for the pane's program to end.
wait_dead() {
  for _ in $(seq 300); do [ "$(t display -p '#{pane_dead}')" = 1 ] && return 0; sleep 0.1; done
  return 1
}
start() {  # <run> [rows]
  t kill-server 2>/dev/null
  socket=pelko-wine-console-$$-$1
  t new-session -d -x 80 -y "${2:-25}" "cd '$work/$1' && wine ./pelko.exe; echo \$? >'$work/$1/status'; sleep 600"
  t set-option -g remain-on-exit on
}

# A short walk to its end: the final screen.
start short
for _ in $(seq 300); do [ -e "$work/short/status" ] && break; sleep 0.1; done
t capture-pane -p -e >"$work/short/screen.txt"
t capture-pane -p >"$work/short/plain.txt"
cursor=$(t display -p '#{cursor_x} #{cursor_y} #{cursor_flag}')
echo "--- the short walk's final screen, cursor (x y shown) $cursor"; cat "$work/short/plain.txt"
[ "$(cat "$work/short/status" 2>/dev/null)" = 0 ] || fail "the short walk ended with $(cat "$work/short/status" 2>/dev/null)"
for word in Progress "Last found offline" "Last flagged for delete" "100"; do
  grep -qF "$word" "$work/short/plain.txt" || fail "the final screen lacks '$word'"
done
grep -q $'\x1b\\[[0-9;]*4[0-7]m' "$work/short/screen.txt" || fail "the final screen shows no background colours"
[ "$cursor" = "0 20 1" ] || fail "the cursor is at $cursor, not shown at column 1 of row 21 (0 20 1)"
flagged=$(python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(sum(d[i]&1 for i in range(0,len(d),567)))" "$drive/cons/short.dat")
[ "$flagged" = 19 ] || fail "the short walk flagged $flagged records, not 19"

# The same walk in a pane of 15 rows: the cursor ends on the last one.
start small 15
for _ in $(seq 300); do [ -e "$work/small/status" ] && break; sleep 0.1; done
cursor=$(t display -p '#{cursor_x} #{cursor_y} #{cursor_flag}')
echo "--- in 15 rows the cursor (x y shown) ends at $cursor"
[ "$(cat "$work/small/status" 2>/dev/null)" = 0 ] || fail "the walk in 15 rows ended with $(cat "$work/small/status" 2>/dev/null)"
[ "$cursor" = "0 14 1" ] || fail "in 15 rows the cursor is at $cursor, not shown at column 1 of the last row (0 14 1)"

# A long walk that a key stops.
start long
for _ in $(seq 600); do t capture-pane -p | grep -qF "D:\\CONS\\FILES\\F0" && break; sleep 0.1; done
sleep 1
# Wine now and then loses a key typed into its console on a loaded machine:
# the key is typed again every few seconds while the walk goes on.
keys=0
for _ in $(seq 12); do
  t send-keys x
  keys=$((keys + 1))
  for _ in $(seq 50); do [ -e "$work/long/status" ] && break; sleep 0.1; done
  [ -e "$work/long/status" ] && break
done
t capture-pane -p >"$work/long/plain.txt"
echo "--- the long walk stopped by a key"; cat "$work/long/plain.txt"
[ "$(cat "$work/long/status" 2>/dev/null)" = 0 ] || fail "the long walk did not end with 0 after a key (status $(cat "$work/long/status" 2>/dev/null))"
flagged=$(python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(sum(d[i]&1 for i in range(0,len(d),567)))" "$drive/cons/long.dat")
echo "records flagged before the key: $flagged of 100000"
[ "$flagged" -gt 0 ] && [ "$flagged" -lt 99999 ] || fail "the key did not stop the walk partway ($flagged flagged)"
# A key typed again may reach the terminal after the walk has ended, where it
# is echoed as it should be; with one key, nothing may show.
[ "$keys" -eq 1 ] && grep -q '\^\?x\|^x' "$work/long/plain.txt" && fail "the key was echoed"

echo "failures: $failures"
[ "$failures" -eq 0 ]

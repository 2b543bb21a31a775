#!/usr/bin/env bash
# Runs console_probe.exe under wine in an 80 x 25 tmux pane of its own (a
# private socket), sends it keys, and checks what the pane shows and what the
# probe read:
#   bash console_test.sh <console_probe.exe> <work folder>
# Everything seen is printed (the pane with its colours as tmux renders them,
# the cursor, the raw bytes wine wrote to the terminal) and kept in the work
# folder.
set -uo pipefail
probe=$1
work=$2
if ! command -v tmux >/dev/null; then
  echo "tmux is not installed: the console is tested in a real terminal (apt-get install tmux)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
socket=pelko-wine-$$
t() { tmux -L "$socket" -f /dev/null "$@"; }
# tmux leaves a server's socket behind: it goes with the server.
trap 't kill-server 2>/dev/null; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The pane waits for "go", so its output is piped from the first byte.
t new-session -d -x 80 -y 25 \
  "while [ ! -e '$work/go' ]; do sleep 0.05; done; exec wine '$probe' '$work'"
t set-option -g remain-on-exit on
t pipe-pane -o "cat >> '$work/terminal.raw'"
touch "$work/go"

# Waits up to 20 seconds for a word on the screen.
waitFor() {
  for _ in $(seq 200); do
    t capture-pane -p | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}
cursor() { t display -p '#{cursor_x} #{cursor_y} #{cursor_flag}'; }

waitFor READY || fail "the probe never drew its first screen"
t capture-pane -p -e >"$work/screen-1.txt"
cursor >"$work/cursor-1.txt"

# One key while the probe looks with _kbhit alone, two once it reads the
# console input.
t send-keys x
waitFor PEEK || fail "the probe never turned to reading the console input"
sleep 0.3
t send-keys Up
sleep 0.3
t send-keys F1
waitFor GOT || fail "the probe never drew its second screen"
for _ in $(seq 100); do [ -s "$work/probe.txt" ] && break; sleep 0.1; done
t capture-pane -p -e >"$work/screen-2.txt"
cursor >"$work/cursor-2.txt"
touch "$work/quit"
for _ in $(seq 100); do [ "$(t display -p '#{pane_dead}')" = 1 ] && break; sleep 0.1; done

echo "--- what the probe found"; cat "$work/probe.txt" 2>/dev/null
echo "--- first screen (capture-pane -e), cursor $(cat "$work/cursor-1.txt")"; head -6 "$work/screen-1.txt" | cat -v
echo "--- second screen, cursor $(cat "$work/cursor-2.txt")"; head -6 "$work/screen-2.txt" | cat -v
echo "--- bytes wine wrote to the terminal ($(wc -c <"$work/terminal.raw") bytes)"; head -c 1500 "$work/terminal.raw" | cat -v; echo

report=$(cat "$work/probe.txt" 2>/dev/null)
for call in "CreateFileW CONOUT\$ ok" "CreateFileW CONIN\$ ok" "WriteConsoleOutputW colours ok" \
            "SetConsoleCursorInfo hidden ok" "SetConsoleCursorPosition 20,10 ok"; do
  grep -qF "$call" <<<"$report" || fail "the probe did not report: $call"
done
grep -qE '^key down vk=0x58 .*char=0x0078' <<<"$report" || fail "ReadConsoleInputW did not give the x key"
grep -qF 'PeekConsoleInputW saw a key: yes' <<<"$report" || fail "PeekConsoleInputW saw no key"

# The cells land where they were put: row 2 (the third line), from column 5.
row=$(sed -n 3p "$work/screen-1.txt" | sed 's/\x1b\[[0-9;]*m//g')
[ "${row:0:17}" = "     PELKO ok ═░ " ] || fail "row 2 reads '${row:0:20}'"
# While the cursor is hidden Wine leaves the terminal's cursor after the last
# cell it wrote; the console's own cursor is where it was put.
[ "$(cut -d' ' -f3 "$work/cursor-1.txt")" = 0 ] || fail "the cursor shows on the first screen"
grep -qF "console cursor after drawing 20,10" <<<"$report" || fail "the console cursor moved from 20,10"
[ "$(cat "$work/cursor-2.txt")" = "30 12 1" ] || fail "second cursor (x y shown) is $(cat "$work/cursor-2.txt"), not 30 12 1"

# Until the program first reads the console input the terminal still echoes
# what is typed; keys typed while it reads it must not show.
top=$(sed -n 1p "$work/screen-2.txt" | sed 's/\x1b\[[0-9;]*m//g')
echo "top row at the end: '$top'" | cat -v
case "$top" in *"^[[A"*|*"^[OP"*) fail "keys typed while the console input is read were echoed" ;; esac

echo "failures: $failures"
[ "$failures" -eq 0 ]

#!/usr/bin/env python3
"""What the screen costs a walk.

Walks a filebase of 100,000 records twice over, once with the screen drawn on
a pseudo-terminal (80 x 25, drained by this script as a terminal would) and
once with the screen kept in memory only (output to /dev/null in a new
session without a controlling terminal, so /dev/tty cannot be opened). The
keyboard is on the pseudo-terminal in both, so only the screen differs. Half the records point at
files that are there with their recorded size, half at files that are gone, so
the "Last found offline" box is rewritten for every second record. Nothing in
the filebase changes, so every run walks the same records.

The two kinds of run alternate, several times each; the medians and their
ratio are printed. The screen is meant to cost within 10 % of the walk.

usage: bench/screen_bench.py [--program build/pelko] [--records 100000] [--runs 7]
"""

import argparse
import fcntl
import os
import pty
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

RECORD_SIZE = 567
FILES = 1000


def make_record(name, path, size, info):
    record = bytearray(RECORD_SIZE)
    record[2:2 + len(name)] = name.encode()
    record[15:19] = struct.pack("<i", size)
    record[47:47 + len(path)] = path.encode()
    record[96:96 + len(info)] = info.encode()
    return bytes(record)


def lay_out(root, program, records):
    """The program in its folder, its settings, drive C: and the filebase."""
    shutil.copy(program, os.path.join(root, "pelko"))
    drive = os.path.join(root, "drives", "c")
    os.makedirs(os.path.join(drive, "D"))
    os.makedirs(os.path.join(root, "dosdevices"))
    os.symlink(drive, os.path.join(root, "dosdevices", "c:"))
    for i in range(FILES):
        with open(os.path.join(drive, "D", "F%05d.DAT" % i), "wb") as f:
            f.write(b"x" * i)
    with open(os.path.join(drive, "FILES.DAT"), "wb") as f:
        for i in range(records):
            if i % 2 == 0:
                n = i % FILES
                name = "F%05d.DAT" % n
                f.write(make_record(name, "C:\\D\\" + name, n, "file number %d" % i))
            else:
                name = "M%05d.DAT" % (i % 100000)
                f.write(make_record(name, "C:\\D\\" + name, 1, "gone %d" % i))
    with open(os.path.join(root, "pelko.cfg"), "w") as f:
        f.write("C:\\FILES.DAT\nN\nN\nNON\n\n")


def open_terminal():
    """A pseudo-terminal of 80 x 25 and a thread that drains what is drawn."""
    master, slave = pty.openpty()
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    received = [0]

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other side is closed
                break
            if not chunk:
                break
            received[0] += len(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    return master, slave, reader, received


def run_pelko(root, screen_on_terminal):
    """One walk; returns its time and the bytes the terminal received.

    Both kinds have the keyboard on the terminal, so they differ only in the
    screen: on the terminal (standard output) or in memory (standard output
    to /dev/null, and in a new session without a controlling terminal, so
    /dev/tty does not open either)."""
    master, slave, reader, received = open_terminal()
    output = slave if screen_on_terminal else subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen(["./pelko"], cwd=root, stdin=slave, stdout=output,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(slave)
    code = child.wait()
    elapsed = time.perf_counter() - start
    reader.join()
    os.close(master)
    kind = "on a terminal" if screen_on_terminal else "in memory"
    if code != 0:
        sys.exit("pelko ended with exit code %d (screen %s)" % (code, kind))
    if screen_on_terminal and received[0] == 0:
        sys.exit("nothing was drawn on the terminal")
    if not screen_on_terminal and received[0] != 0:
        sys.exit("the screen kept in memory reached the terminal")
    return elapsed, received[0]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Cost of the screen during a walk")
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "pelko"))
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s: build first" % args.program)

    root = tempfile.mkdtemp(prefix="pelko-bench-")
    try:
        lay_out(root, args.program, args.records)
        run_pelko(root, False)  # warm the disk cache
        memory, terminal = [], []
        drawn = 0
        for i in range(args.runs):
            # Alternate which kind goes first, so neither always runs warmer.
            kinds = [(True, terminal), (False, memory)]
            if i % 2:
                kinds.reverse()
            for on_terminal, times in kinds:
                elapsed, sent = run_pelko(root, on_terminal)
                times.append(elapsed)
                drawn = max(drawn, sent)
        m = statistics.median(memory)
        t = statistics.median(terminal)
        print("records:            %d" % args.records)
        print("runs of each kind:  %d" % args.runs)
        print("screen in memory:   median %.3f s  (%s)" % (m, " ".join("%.3f" % x for x in memory)))
        print("screen on terminal: median %.3f s  (%s)" % (t, " ".join("%.3f" % x for x in terminal)))
        print("bytes drawn:        %d" % drawn)
        print("ratio terminal/memory: %.3f" % (t / m))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

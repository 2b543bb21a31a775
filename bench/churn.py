#!/usr/bin/env python3
"""Keeps a folder changing while the benchmark runs: creates a new empty file
every few milliseconds (t0000000.tmp, t0000001.tmp, ...) and removes the
oldest once more than --keep of its own are there, so the folder's size stays
put while its modification time keeps moving.

Prints "ready" once the first file is made, and on SIGTERM or SIGINT removes
the files it left and prints "created N removed M in S s".

Usage: churn.py FOLDER [--every-ms MS] [--keep N]
"""

import argparse
import collections
import os
import signal
import sys
import time


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder")
    ap.add_argument("--every-ms", type=float, default=2.0)
    ap.add_argument("--keep", type=int, default=50)
    args = ap.parse_args()

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    alive = collections.deque()
    created = removed = 0
    started = time.monotonic()
    next_at = started
    while not stop:
        path = os.path.join(args.folder, "t%07d.tmp" % created)
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        alive.append(path)
        created += 1
        if created == 1:
            print("ready", flush=True)
        if len(alive) > args.keep:
            os.unlink(alive.popleft())
            removed += 1
        next_at += args.every_ms / 1000.0
        pause = next_at - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        else:
            next_at = time.monotonic()
    elapsed = time.monotonic() - started
    while alive:
        os.unlink(alive.popleft())
        removed += 1
    print("created %d removed %d in %.1f s" % (created, removed, elapsed), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Several builds of Pelko on the scale case of run.py, alternating in one run.

Lays out run.py's scale tree (200,000 records over 2,000 folders of 100
files, 2 % missing, 2 % resized) and runs each named program and the plain
loop on it, the order turned by one each round, with run.py's own runner
(the same spawn, timing and restore of the filebase before every run). Each
program's first run is checked to have done the whole job. Prints the
medians and each program's ratio to the first one named, as medians of the
per-round pairs. With --settle the restored filebase is flushed (sync)
before every run, as a filebase at rest would be; without it the restore's
writes are still in the page cache when a run begins.

Usage: bench/compare_builds.py [--reps N] [--settle] [--build DIR] NAME=PELKO...
  e.g. bench/compare_builds.py before=/tmp/main/pelko after=build-bench/pelko
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("programs", nargs="+", metavar="NAME=PELKO")
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--settle", action="store_true")
    ap.add_argument("--build", default=os.path.join(bench.SOURCE, "build-bench"))
    args = ap.parse_args()
    programs = [p.split("=", 1) for p in args.programs]
    if any(len(p) != 2 for p in programs):
        ap.error("each program is NAME=PATH")

    build = os.path.abspath(args.build)
    runner = bench.Runner(build, bench.prerequisites(build))
    if args.settle:
        restore = bench.Runner.restore

        def settled(self, layout, records=None):
            restore(self, layout, records)
            os.sync()

        bench.Runner.restore = settled
    work = tempfile.mkdtemp(prefix="pelko-compare-")
    try:
        d, layout = bench.make_layout(runner, work, "scale", records=200000, dirs=2000, files=100,
                                      missing=2, resized=2)

        def pelko(path):
            def go():
                shutil.copy(path, os.path.join(d, "pelko"))
                return runner.run_pelko(d)
            return go

        runs = {name: pelko(os.path.abspath(path)) for name, path in programs}
        for name in runs:
            runs[name]()
            bench.check_first_run(d, layout)
        runs["plain loop"] = lambda: runner.run_plain(d)
        names = list(runs)
        samples = {name: [] for name in names}
        for rep in range(args.reps):
            k = rep % len(names)
            for name in names[k:] + names[:k]:
                samples[name].append(runs[name]())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d CPUs (nproc %d), %d rounds, filebase %s before each run"
          % (os.cpu_count() or 0, len(os.sched_getaffinity(0)), args.reps,
             "flushed" if args.settle else "not flushed"))
    first = programs[0][0]
    for name in names:
        wall = statistics.median(s[0] for s in samples[name])
        cpu = statistics.median(s[1] for s in samples[name])
        pairs = statistics.median(x[0] / y[0] for x, y in zip(samples[name], samples[first]))
        plain = wall / statistics.median(s[0] for s in samples["plain loop"])
        print("  %-12s %8.4f s (cpu %7.4f)   / %s %.3f (pairs)   / plain loop %.3f"
              % (name, wall, cpu, first, pairs, plain))


if __name__ == "__main__":
    main()

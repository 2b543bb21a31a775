#!/usr/bin/env python3
"""Several builds of Pelko on one of run.py's trees, alternating in one run.

Lays out run.py's scale tree (200,000 records over 2,000 folders of 100
files, 2 % missing, 2 % resized), with --flat its flat tree (100,000 records
in one folder of 100,000 files, 2 % missing, 2 % resized), with --folders
DIRSxFILES a tree of its folders case (200,000 records in DIRS folders of
FILES files, 2 % missing, 2 % resized), with --turns big or --turns two-big
a tree of its bigfolder case (200 records taking turns between a folder of
300,000 names and 100 folders of 10, or 400 between two folders of
150,000), or with --slowfs US its slowfs tree (10,000 records over 100
folders of 100, 2 % missing or --missing PCT, 2 % resized) on bench/slowfs
waiting US microseconds a request, mounted afresh for every run, and runs
each named program and the plain loop on it, the order turned by one each
round, with the benchmark's own runner (the same spawn, timing
and restore of the filebase before every run). Each program's first run is
checked to have done the whole job. Prints the medians and each program's
ratio to the first one named, also as the median of the per-round pairs.
With --search the trees are those of the search cases: run.py's moved tree
(100,000 records over 1,000 folders of 100 files, 10 % moved into 200
search folders, search on, alternative extension ZIP), or on slowfs its
search layout (2 % missing, one search folder of 100 other files,
alternative extension ZIP). With --settle the restored filebase is flushed
(sync) before every run, as a filebase at rest would be; without it the
restore's writes are still in the page cache when a run begins. With --cold
the scale tree is on an ext4 image of its own, made cold before every run
(runners.ColdImage: only its own caches go; root).

Usage: bench/compare_builds.py [--reps N] [--settle] [--flat | --turns KIND | --slowfs US
                                [--missing PCT] | --folders DIRSxFILES | --cold] [--search]
                               [--build DIR] NAME=PELKO...
  e.g. bench/compare_builds.py before=/tmp/main/pelko after=build-bench/pelko
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layouts import Layout, make_layout  # noqa: E402
from runners import (PLAIN, ColdImage, Pelko, Runner, SOURCE, alternate,  # noqa: E402
                     prerequisites)
from slow_cases import off_slowfs, on_slowfs, slowfs_usable  # noqa: E402


class Build(Pelko):
    """A build of Pelko, copied in as the layout's program before each run."""

    def __init__(self, name, path):
        self.key = self.label = name
        self.path = path

    def run(self, runner, layout, records=None, who=None):
        shutil.copy(self.path, os.path.join(layout.dir, "pelko"))
        return super().run(runner, layout, records, who)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("programs", nargs="+", metavar="NAME=PELKO")
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--settle", action="store_true")
    ap.add_argument("--flat", action="store_true")
    ap.add_argument("--turns", choices=("big", "two-big"))
    ap.add_argument("--slowfs", type=int, metavar="US")
    ap.add_argument("--search", action="store_true")
    ap.add_argument("--folders", metavar="DIRSxFILES",
                    help="run.py's folders tree: 200,000 records in DIRS folders of FILES")
    ap.add_argument("--cold", action="store_true")
    ap.add_argument("--missing", type=int, default=2, metavar="PCT",
                    help="with --slowfs: the share of the files left out (2; 0 for all there)")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build-bench"))
    args = ap.parse_args()
    if sum([args.flat, args.turns is not None, args.slowfs is not None,
            args.folders is not None, args.cold]) > 1:
        ap.error("--flat, --turns, --slowfs, --folders and --cold are other trees: name one")
    if args.cold and os.geteuid() != 0:
        ap.error("--cold needs root (a loop device)")
    programs = [p.split("=", 1) for p in args.programs]
    if any(len(p) != 2 for p in programs):
        ap.error("each program is NAME=PATH")

    build = os.path.abspath(args.build)
    runner = Runner(build, prerequisites(build))
    if args.slowfs is not None and slowfs_usable(runner):
        sys.exit(slowfs_usable(runner))
    if args.settle:
        restore = Layout.restore

        def settled(self, records=None):
            restore(self, records)
            os.sync()

        Layout.restore = settled
    builds = [Build(name, os.path.abspath(path)) for name, path in programs]
    work = tempfile.mkdtemp(prefix="pelko-compare-")
    image = None
    try:
        if args.cold:
            image = ColdImage(work)
            layout = make_layout(runner.pelko, image.folder, "scale", records=200000, dirs=2000,
                                 files=100, missing=2, resized=2)
            runner.cold, runner.cold_image = True, image
            label = "scale, 2 % missing, cold (its own image)"
        elif args.flat:
            layout = make_layout(runner.pelko, work, "flat", records=100000, dirs=1,
                                 files=100000, missing=2, resized=2)
            label = "flat, one folder of 100,000, 2 % missing"
        elif args.folders:
            dirs, files = (int(n) for n in args.folders.split("x"))
            layout = make_layout(runner.pelko, work, "folders", records=200000, dirs=dirs,
                                 files=files, missing=2, resized=2)
            label = "200,000 records, %d folders of %d files" % (dirs, files)
        elif args.turns == "big":
            layout = make_layout(runner.pelko, work, "big-mixed", records=200, dirs=101, files=10,
                                 big_folder=300000, order="alternate", resized=2)
            label = "200 records taking turns, a folder of 300,000 and 100 of 10"
        elif args.turns == "two-big":
            layout = make_layout(runner.pelko, work, "two-big-mixed", records=400, dirs=2,
                                 files=150000, order="alternate", resized=2)
            label = "400 records taking turns between two folders of 150,000"
        elif args.slowfs is None and args.search:
            layout = make_layout(runner.pelko, work, "moved", records=100000, dirs=1000,
                                 files=100, moved_dir=10, search=True, search_dirs=200,
                                 alt_ext="ZIP")
            label = "moved, 10 % in 200 search folders"
        elif args.slowfs is None:
            layout = make_layout(runner.pelko, work, "scale", records=200000, dirs=2000,
                                 files=100, missing=2, resized=2)
            label = "scale, 2 % missing"
        else:
            search = dict(search=True, search_dirs=1, search_files=100,
                          alt_ext="ZIP") if args.search else {}
            layout = make_layout(runner.pelko, work, "slowfs", records=10000, dirs=100, files=100,
                                 missing=args.missing, resized=2, **search)
            on_slowfs(runner, layout, args.slowfs)
            label = "slowfs, %d %% missing%s, %d us a request" % (
                args.missing, ", search on" if args.search else "", args.slowfs)
        first = builds[0].key
        alternate(runner, layout, args.reps, programs=builds + [PLAIN],
                  ratios=[(b.key, first) for b in builds[1:]] + [(b.key, "plain") for b in builds],
                  label=label + (", filebase flushed before each run" if args.settle else ""))
        if args.slowfs is not None:
            off_slowfs(runner, layout)
    finally:
        if image:
            shutil.rmtree(image.folder + "/scale", ignore_errors=True)
            image.remove()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

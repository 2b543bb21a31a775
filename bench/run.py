#!/usr/bin/env python3
"""Pelko against what a walk over a filebase must cost.

Lays out synthetic installations with make_tree.py and runs Pelko beside the
plain loop (bench/plain_loop: the filebase read in large blocks, one stat per
record on the host path it already knows, each drive's link resolved once)
and, where it tells something, the lower bound (bench/lower_bound: every stat
the record check cannot avoid), alternating, several rounds in one run. It
prints medians, the ratios of the medians, the range of the per-round ratios
and whether each case meets its target. Only ratios within one run count: the
machine the figures come from is shared and noisy.

Pelko runs as a user starts it: from its own folder, in a new session (no
terminal, so the screen stays in memory), standard input from /dev/null,
standard output to a file. The filebase is put back as made before every run
of any program. The first run of each program in each measurement is checked
against what the layout must give (records rewritten, repointed, resized; the
plain loop's counts; the lower bound's stat calls).

Times are wall-clock (perf_counter around each run) and CPU (user + system,
from the child's rusage). Peak memory is GNU time's maximum resident set size
(Debian package "time"; installed when missing and possible), else the
child's rusage. With --cpus the programs are pinned (sched_setaffinity, as
taskset) to that many of the processors least busy at the start of each
measurement.

Modules: layouts.py (the trees and the checks of a first run), runners.py
(starting, pinning, alternating), cases.py (local disks), slow_cases.py
(slowfs, Wine).
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import textwrap

import cases
import slow_cases
from runners import SOURCE, Runner, prerequisites

# name: (function, run by default, what it shows and its target)
CASES = {
    "scale": (cases.case_scale, True,
              "200,000 records in 2,000 folders of 100, warm, at 15/4/2/1 processors: "
              "pelko / plain loop <= 0.5 / 0.55 / 0.8 / 1.1; pelko / lower bound <= 1.3"),
    "flat": (cases.case_flat, True,
             "per-record time in one folder of 100,000 files / one of 1,000 <= 1.2"),
    "search": (cases.case_search, True,
               "10,000 missing records searched over 200 folders: no folder listed twice"),
    "moved": (cases.case_moved, True,
              "100,000 records, 10 % moved into 200 search folders, alternative extension on: "
              "pelko / plain loop <= 2.0"),
    "memory": (cases.case_memory, True,
               "peak memory, 1,000,000 records against 100,000: within 2 MB"),
    "folders": (cases.case_folders, True,
                "200,000 records in 20,000 folders of 10 / 100,000 folders of 2: "
                "pelko / plain loop <= 0.8 / 1.0 (and 2,000 of 10 for memory)"),
    "slowfs": (slow_cases.case_slowfs, True,
               "FUSE at 200 us / 1 ms a request, 10,000 records: all files there (keep 0.065 / "
               "0.024), 2 % missing (keep 0.076 / 0.035), search on (<= 0.08 / 0.04)"),
    "changing": (cases.case_changing, True,
                 "a folder of 100,000 changing every 2 ms against quiet: reported"),
    "bigfolder": (cases.case_bigfolder, True,
                  "200 records taking turns between a folder of 300,000 names and small "
                  "folders / the same in the big folder alone <= 2; 400 taking turns between "
                  "two folders of 150,000 / the same in one alone <= 2"),
    "names": (cases.case_names, True,
              "memory: <= 40 bytes a name beyond the name in a folder of 300,000; a folder "
              "churning all through a walk adds <= 8 MiB"),
    "cold": (cases.case_cold, False,
             "on request only (drops every cache on the machine, or with --cold-image only "
             "those of an image of its own; root): the 200,000-record tree with a cold page "
             "cache: pelko / plain loop <= 0.25"),
    "windows": (slow_cases.case_windows, False,
                "on request only (MinGW-w64 and Wine; about 5 minutes): pelko.exe under Wine / "
                "one FindFirstFileW a record, 20,000 records warm, 2,000 on slowfs: at most the "
                "Linux build's ratio to its plain loop"),
}


def case_list():
    lines = ["cases (run by default unless marked; name some with --case):"]
    for name, (_, default, text) in CASES.items():
        lines += textwrap.wrap(("" if default else "[not by default] ") + text, 78,
                               initial_indent="  %-11s" % name, subsequent_indent=" " * 13)
    return "\n".join(lines)


def processor_counts(text):
    try:
        counts = [int(n) for n in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError("a list of processor counts, such as 15,4,2,1")
    if not counts or min(counts) < 1:
        raise argparse.ArgumentTypeError("processor counts are 1 or more")
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__, epilog=case_list(),
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("scenarios", nargs="*", metavar="CASE", help="cases to run (as --case)")
    ap.add_argument("--case", action="append", default=[], metavar="NAME",
                    help="a case to run (may be given more than once)")
    ap.add_argument("--all", action="store_true", help="every case, those not run by default too")
    ap.add_argument("--reps", type=int, default=5,
                    help="alternating rounds per measurement (a few slow ones take at most 3)")
    ap.add_argument("--cpus", type=processor_counts, metavar="N[,N...]",
                    help="pin the programs to N processors, each count in turn (scale runs at "
                         "15,4,2,1 without it, the other cases unpinned)")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build-bench"),
                    help="build folder (the Windows build goes in BUILD-windows)")
    ap.add_argument("--work", help="folder for the layouts (default: a new one in /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--json", help="write the results here")
    ap.add_argument("--cold-image", action="store_true",
                    help="the cold case on an ext4 image of its own (a loop device reading past "
                         "the page cache), made cold before each run by mounting it again: "
                         "the machine's caches are left alone")
    args = ap.parse_args()
    names = args.scenarios + args.case
    if args.all:
        names = list(CASES)
    elif not names:
        names = [n for n, (_, default, _) in CASES.items() if default]
    unknown = [n for n in names if n not in CASES]
    if unknown:
        ap.error("unknown case: %s\n%s" % (", ".join(unknown), case_list()))
    if args.reps < 1:
        ap.error("--reps must be 1 or more")

    build = os.path.abspath(args.build)
    have_time = prerequisites(build)
    runner = Runner(build, have_time)
    work = args.work or tempfile.mkdtemp(prefix="pelko-bench-")
    os.makedirs(work, exist_ok=True)
    print("machine: %s, nproc %d (this run may use %d), load average %s; a shared machine: "
          "compare ratios within this run only; work folder %s; peak memory from %s"
          % (cpu_name(), os.cpu_count() or 0, len(os.sched_getaffinity(0)), load_average(),
             work, "GNU time" if have_time else "rusage"), flush=True)
    results = {}
    ctx = cases.Context(runner, work, args.reps, args.cpus, args.cold_image)
    try:
        for name in names:
            print("%s (load average %s):" % (name, load_average()), flush=True)
            results[name] = CASES[name][0](ctx)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as j:
            json.dump(results, j, indent=1)
    missed = [n for n in names if results[n]["met"] is False]
    print("all targets met" if not missed else "missed: " + ", ".join(missed))
    return 1 if missed else 0


def load_average():
    try:
        with open("/proc/loadavg") as load:
            return " ".join(load.read().split()[:3])
    except OSError:
        return "unknown"


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())

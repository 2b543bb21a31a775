#!/usr/bin/env python3
"""Pelko against the cost the disk makes unavoidable.

Lays out synthetic installations with make_tree.py, then runs Pelko and the
lower bound (bench/lower_bound) on them side by side, alternating, several
times in one run, and prints medians, the ratio Pelko / lower bound and the
peak memory of each. Pelko runs as a user starts it: from its own folder,
in a new session (no terminal, so the screen stays in memory), standard
input from /dev/null, standard output to a file. The filebase is put back
as made before every run of either program, since Pelko rewrites records.

Scenarios (all by default, or name some):
  scale   200,000 records over 2,000 folders of 100 files, 2 % missing,
          2 % resized, search off.                   target: ratio <= 1.3
  flat    100,000 records in one folder of 100,000 files against 1,000
          records in one folder of 1,000 files; the time of a run over an
          empty filebase on the same tree is taken off before dividing by the
          number of records.                          target: within 1.2 x
          Also shown: 100,000 records over one folder of 1,000 files (each
          file recorded 100 times) against the 100,000-file folder.
  search  10,000 missing records, search on over 200 search folders with an
          alternative extension: time per missing record against the lower
          bound making the same stat calls, and the number of folder listings
          (bench/walk_listings runs the same walk in-process and counts them).
                                    target: no folder listed more than once
  memory  1,000,000 records against 100,000 over the same tree (1,000
          folders of 100 files), peak resident memory.  target: within 2 MB
  folders 200,000 records over 20,000 folders against 2,000 folders, 10 files
          in each; peak resident memory.                          reported
  slowfs  10,000 records over 100 folders of 100 files on bench/slowfs, a
          FUSE pass-through that waits 200 us, then 1 ms, per lookup, getattr
          and readdir; mounted afresh before every run.           reported
  changing  one folder of 100,000 files, 10,000 records, 300 of them
          missing, while bench/churn.py adds a file every 2 ms, against the
          same walk in the quiet folder.                          reported

Every case runs the plain loop (bench/plain_loop: buffered reads, one stat
per record on its known host path) beside Pelko and the lower bound.

Times are wall-clock (perf_counter around each run) and CPU (user + system,
from the child's rusage). Peak memory is GNU time's maximum resident set size
(Debian package "time"; installed when missing and possible), else the
child's rusage.

With --against DIR the Pelko built in DIR (another version, built the same
way) runs too, in the same alternation, and each case shows this Pelko
against it.

Usage: bench/run.py [--reps N] [--build DIR] [--against DIR] [--work DIR] [--keep]
                    [--case NAME]... [SCENARIO...]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
GNU_TIME = "/usr/bin/time"
RECORD_SIZE = 567


def prerequisites(build):
    """Builds the program and the tools in Release (-O2), and finds GNU time.

    Installs GNU time and libfuse 3 (for bench/slowfs) with apt-get when they
    are missing and this runs as root; without libfuse the slowfs case skips."""
    can_install = shutil.which("apt-get") and os.geteuid() == 0
    need = []
    if not os.access(GNU_TIME, os.X_OK):
        need.append("time")
    if subprocess.call(["pkg-config", "--exists", "fuse3"], stderr=subprocess.DEVNULL) != 0 \
            if shutil.which("pkg-config") else True:
        need += ["pkg-config", "libfuse3-dev", "fuse3"]
    if need and can_install:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        if subprocess.call(["apt-get", "install", "-y", "-q"] + need, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            subprocess.call(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL)
            subprocess.call(["apt-get", "install", "-y", "-q"] + need, env=env,
                            stdout=subprocess.DEVNULL)
    # Configured every time, so that a libfuse installed since is found.
    subprocess.check_call(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                           "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
                           "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG", "-DPELKO_TESTS=OFF",
                           "-DPELKO_BENCH=ON"], stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", build, "-j", str(min(os.cpu_count() or 2, 8))],
                          stdout=subprocess.DEVNULL)
    return os.access(GNU_TIME, os.X_OK)


class SlowMount:
    """bench/slowfs over SOURCE at MOUNTPOINT, mounted afresh for every run,
    so that each run starts with the kernel's caches of the mount empty."""

    def __init__(self, program, source, mountpoint, delay_us):
        self.program = program
        self.source = source
        self.mountpoint = mountpoint
        self.delay_us = delay_us
        self.child = None
        self.last_report = ""

    def up(self):
        self.log = open(self.mountpoint + ".log", "w+")
        self.child = subprocess.Popen([self.program, "--delay-us", str(self.delay_us),
                                       self.source, self.mountpoint],
                                      stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mountpoint):
            if self.child.poll() is not None or time.monotonic() > deadline:
                self.log.seek(0)
                sys.exit("slowfs did not mount %s: %s" % (self.mountpoint, self.log.read()))
            time.sleep(0.005)

    def down(self):
        unmount = ["umount", self.mountpoint] if os.geteuid() == 0 else \
            ["fusermount3", "-u", self.mountpoint]
        subprocess.check_call(unmount)
        self.child.wait(timeout=30)
        self.log.seek(0)
        lines = [l.strip() for l in self.log.read().splitlines() if l.startswith("slowfs:")]
        self.log.close()
        self.last_report = lines[-1] if lines else ""
        self.child = None


class Runner:
    def __init__(self, build, have_time):
        self.pelko = os.path.join(build, "pelko")
        self.lower = os.path.join(build, "bench", "lower_bound")
        self.plain = os.path.join(build, "bench", "plain_loop")
        self.slowfs = os.path.join(build, "bench", "slowfs")
        self.mount = None  # a SlowMount put up around every run, when set
        self.fs_reports = {}
        self.listings = os.path.join(build, "bench", "walk_listings")
        self.have_time = have_time
        self.against = None  # the other Pelko's binary, with --against

    def spawn(self, argv, cwd, out_path, who=""):
        """Runs argv in a new session; returns (wall s, cpu s, peak KiB, exit, output).

        With a slow mount set, mounts it before and unmounts it after; the
        time taken is the program's alone."""
        if self.mount:
            self.mount.up()
            try:
                return self.spawn_once(argv, cwd, out_path)
            finally:
                self.mount.down()
                self.fs_reports[who] = self.mount.last_report
        return self.spawn_once(argv, cwd, out_path)

    def spawn_once(self, argv, cwd, out_path):
        mem_path = out_path + ".mem"
        if self.have_time:
            argv = [GNU_TIME, "-f", "%M", "-o", mem_path] + argv
        with open(out_path, "wb") as out:
            start = time.perf_counter()
            child = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.PIPE, start_new_session=True)
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(status)
            err = child.stderr.read().decode(errors="replace")
            child.stderr.close()
        cpu = usage.ru_utime + usage.ru_stime
        peak = usage.ru_maxrss
        if self.have_time:
            with open(mem_path) as m:
                peak = int(m.read().split()[-1])
        with open(out_path, "rb") as o:
            output = o.read().decode(errors="replace")
        return wall, cpu, peak, child.returncode, output + err

    def restore(self, layout, records=None):
        """Puts the filebase back as made (its first `records` records)."""
        target = os.path.join(layout, "drive", "pelko", "files.dat")
        with open(os.path.join(layout, "filebase.orig"), "rb") as src, open(target, "wb") as dst:
            if records is None:
                shutil.copyfileobj(src, dst, 1 << 20)
            else:
                left = records * RECORD_SIZE
                while left:
                    block = src.read(min(left, 1 << 20))
                    if not block:
                        break
                    dst.write(block)
                    left -= len(block)

    def run_pelko(self, layout, records=None):
        self.restore(layout, records)
        wall, cpu, peak, code, output = self.spawn(["./pelko"], layout,
                                                   os.path.join(layout, "pelko.out"), "pelko")
        if code != 0 or output:
            sys.exit("pelko failed in %s: exit %d, output %r" % (layout, code, output))
        return wall, cpu, peak

    def run_against(self, layout, records=None):
        """The other Pelko, copied in beside this one with its own settings file."""
        program = os.path.join(layout, "pelko-against")
        if not os.path.exists(program):
            shutil.copy2(self.against, program)
            shutil.copy2(os.path.join(layout, "pelko.cfg"), os.path.join(layout, "pelko-against.cfg"))
        self.restore(layout, records)
        wall, cpu, peak, code, output = self.spawn(["./pelko-against"], layout,
                                                   os.path.join(layout, "against.out"), "against")
        if code != 0 or output:
            sys.exit("the other pelko failed in %s: exit %d, output %r" % (layout, code, output))
        return wall, cpu, peak

    def run_lower(self, layout, records=None):
        self.restore(layout, records)
        argv = [self.lower, os.path.join(layout, "drive", "pelko", "files.dat"),
                os.path.join(layout, "stat-plan.txt")]
        wall, cpu, peak, code, output = self.spawn(argv, layout, os.path.join(layout, "lower.out"),
                                                   "lower")
        if code != 0:
            sys.exit("lower bound failed in %s: %s" % (layout, output))
        self.last_lower_output = output.strip()
        return wall, cpu, peak

    def run_plain(self, layout, records=None):
        self.restore(layout, records)
        argv = [self.plain, os.path.join(layout, "drive", "pelko", "files.dat"),
                os.path.join(layout, "dosdevices")]
        wall, cpu, peak, code, output = self.spawn(argv, layout, os.path.join(layout, "plain.out"),
                                                   "plain")
        fields = output.split()
        if code != 0 or len(fields) != 8:
            sys.exit("plain loop failed in %s: %s" % (layout, output))
        self.last_plain_counts = dict(zip(fields[0::2], (int(v) for v in fields[1::2])))
        return wall, cpu, peak

    def check_plain(self, layout_dir, layout):
        """The plain loop found the files Pelko finds where they are recorded."""
        expect = layout["expect"]
        self.run_plain(layout_dir)
        got = self.last_plain_counts
        relocated = expect["relocated"]
        want = {"records": layout["records"], "found": expect["present"] - relocated,
                "missing": expect["missing"] + relocated,
                "resized": None if relocated else expect["resized"]}
        for key, value in want.items():
            if value is not None and got[key] != value:
                sys.exit("plain loop in %s: %s %d, expected %d" % (layout_dir, key, got[key], value))

    def walk_listings(self, layout):
        self.restore(layout)
        _, _, _, code, output = self.spawn([self.listings, os.path.join(layout, "pelko")], layout,
                                           os.path.join(layout, "walk.out"))
        fields = output.split()
        if code != 0 or "listings" not in fields:
            sys.exit("walk_listings failed in %s: %s" % (layout, output))
        return int(fields[fields.index("listings") + 1])


def make_layout(runner, work, name, **options):
    out = os.path.join(work, name)
    argv = [sys.executable, os.path.join(HERE, "make_tree.py"), "--out", out,
            "--pelko", runner.pelko]
    for key, value in options.items():
        flag = "--" + key.replace("_", "-")
        if value is True:
            argv.append(flag)
        elif value is not False:
            argv += [flag, str(value)]
    started = time.perf_counter()
    subprocess.check_call(argv, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "layout.json")) as j:
        layout = json.load(j)
    print("  laid out %s in %.1f s: %s" % (name, time.perf_counter() - started,
                                            json.dumps(layout["expect"])), flush=True)
    return out, layout


def check_first_run(layout_dir, layout):
    """The run did the work: as many records rewritten, repointed and resized as made."""
    expect = layout["expect"]
    changed = repointed = resized = 0
    with open(os.path.join(layout_dir, "filebase.orig"), "rb") as a, \
            open(os.path.join(layout_dir, "drive", "pelko", "files.dat"), "rb") as b:
        while True:
            x, y = a.read(RECORD_SIZE), b.read(RECORD_SIZE)
            if len(x) < RECORD_SIZE:
                break
            if x != y:
                changed += 1
                repointed += x[47:96] != y[47:96]
                resized += x[15:19] != y[15:19]
    got = (changed, repointed, resized)
    want = (expect["rewritten"], expect["relocated"], expect["resized"])
    if got != want:
        sys.exit("pelko's results in %s: rewritten, repointed, resized %s, expected %s"
                 % (layout_dir, got, want))


PROGRAMS = ("pelko", "plain", "lower")
NAMES = {"pelko": "pelko", "plain": "plain loop", "lower": "lower bound", "against": "other pelko"}


def alternate(runner, layout_dir, reps, records=None, label=""):
    """Warm-up, then reps rounds of Pelko, the plain loop and the lower bound,
    the order turned by one each round."""
    programs = PROGRAMS + (("against",) if runner.against else ())
    samples = {who: [] for who in programs}
    run = {"pelko": runner.run_pelko, "plain": runner.run_plain, "lower": runner.run_lower,
           "against": runner.run_against}
    for who in programs:
        run[who](layout_dir, records)
    for rep in range(reps):
        k = rep % len(programs)
        for who in programs[k:] + programs[:k]:
            samples[who].append(run[who](layout_dir, records))
    summary = {}
    for who, runs in samples.items():
        summary[who] = {
            "wall": statistics.median(r[0] for r in runs),
            "cpu": statistics.median(r[1] for r in runs),
            "peak_kib": max(r[2] for r in runs),
            "walls": [round(r[0], 4) for r in runs],
        }
    pairs = [p[0] / l[0] for p, l in zip(samples["pelko"], samples["lower"])]
    summary["ratio_wall"] = summary["pelko"]["wall"] / summary["lower"]["wall"]
    summary["ratio_cpu"] = summary["pelko"]["cpu"] / summary["lower"]["cpu"]
    summary["ratio_pairs"] = statistics.median(pairs)
    summary["ratio_plain_wall"] = summary["pelko"]["wall"] / summary["plain"]["wall"]
    summary["ratio_plain_cpu"] = summary["pelko"]["cpu"] / max(summary["plain"]["cpu"], 1e-9)
    summary["lower_output"] = runner.last_lower_output
    if runner.fs_reports:
        summary["slowfs"] = dict(runner.fs_reports)
    if runner.against:
        summary["ratio_against_wall"] = summary["pelko"]["wall"] / summary["against"]["wall"]
        summary["ratio_against_pairs"] = statistics.median(
            p[0] / a[0] for p, a in zip(samples["pelko"], samples["against"]))
    print("  %s" % label, flush=True)
    for who in programs:
        r = summary[who]
        print("    %-12s %9.4f s (cpu %8.4f, %7d KiB)" % (NAMES[who], r["wall"], r["cpu"],
                                                        r["peak_kib"])
              + ("   %s" % runner.fs_reports[who] if who in runner.fs_reports else ""))
    print("    pelko / plain loop %.3f (cpu %.3f)   pelko / lower bound %.3f (cpu %.3f, pairs %.3f)"
          % (summary["ratio_plain_wall"], summary["ratio_plain_cpu"], summary["ratio_wall"],
             summary["ratio_cpu"], summary["ratio_pairs"]), flush=True)
    if runner.against:
        print("    pelko / other pelko %.3f (pairs %.3f)"
              % (summary["ratio_against_wall"], summary["ratio_against_pairs"]), flush=True)
    return summary


def verdict(ok, text):
    print("  %s: %s" % ("MET" if ok else "MISSED", text), flush=True)
    return ok


def scenario_scale(runner, work, reps):
    d, layout = make_layout(runner, work, "scale", records=200000, dirs=2000, files=100,
                            missing=2, resized=2)
    runner.run_pelko(d)
    check_first_run(d, layout)
    runner.check_plain(d, layout)
    s = alternate(runner, d, reps, label="200k records, 2000 x 100")
    ok = verdict(s["ratio_wall"] <= 1.3,
                 "ratio %.3f <= 1.3 (wall; cpu %.3f)" % (s["ratio_wall"], s["ratio_cpu"]))
    shutil.rmtree(d)
    return {"scale": s, "met": ok}


def scenario_flat(runner, work, reps):
    result = {}
    per_record = {}
    for name, count in (("flat-100k", 100000), ("flat-1k", 1000)):
        d, layout = make_layout(runner, work, name, records=count, dirs=1, files=count,
                                missing=2, resized=2)
        runner.run_pelko(d)
        check_first_run(d, layout)
        runner.check_plain(d, layout)
        # More rounds for the small tree: its runs take milliseconds.
        rounds = reps if count > 10000 else reps * 5
        full = alternate(runner, d, rounds, label="%d records, 1 x %d" % (count, count))
        empty = alternate(runner, d, rounds, records=0, label="  same tree, 0 records")
        entry = {"full": full, "empty": empty}
        for who in PROGRAMS:
            entry[who + "_us_per_record"] = {
                kind: (full[who][kind] - empty[who][kind]) / count * 1e6 for kind in ("wall", "cpu")}
        per_record[count] = entry
        print("  per record: pelko %.3f us (cpu %.3f)  plain loop %.3f us (cpu %.3f)"
              "  lower bound %.3f us (cpu %.3f)"
              % (entry["pelko_us_per_record"]["wall"], entry["pelko_us_per_record"]["cpu"],
                 entry["plain_us_per_record"]["wall"], entry["plain_us_per_record"]["cpu"],
                 entry["lower_us_per_record"]["wall"], entry["lower_us_per_record"]["cpu"]),
              flush=True)
        result[name] = entry
        shutil.rmtree(d)
    big = per_record[100000]["pelko_us_per_record"]
    small = per_record[1000]["pelko_us_per_record"]
    growth = {kind: big[kind] / small[kind] for kind in ("wall", "cpu")}
    result["growth"] = growth
    # The same with as many records on both sides, so that start-up weighs
    # the same: 100,000 records over one folder of 1,000 files, each file
    # recorded 100 times.
    d, layout = make_layout(runner, work, "flat-1k-x100", records=100000, dirs=1, files=1000,
                            missing=2, resized=2)
    runner.run_pelko(d)
    check_first_run(d, layout)
    runner.check_plain(d, layout)
    same = alternate(runner, d, reps, label="100000 records, 1 x 1000")
    result["flat-1k-x100"] = same
    result["growth_same_records"] = {
        kind: per_record[100000]["full"]["pelko"][kind] / same["pelko"][kind] for kind in ("wall", "cpu")}
    print("  %-28s whole run 1 x 100000 / 1 x 1000 at 100,000 records: %.3f (cpu %.3f)"
          % ("", result["growth_same_records"]["wall"], result["growth_same_records"]["cpu"]),
          flush=True)
    shutil.rmtree(d)
    ok = verdict(growth["wall"] <= 1.2,
                 "per-record time 100k-file folder / 1k-file folder %.3f <= 1.2 (wall; cpu %.3f)"
                 % (growth["wall"], growth["cpu"]))
    result["met"] = ok
    return result


def scenario_search(runner, work, reps):
    d, layout = make_layout(runner, work, "search", records=10000, dirs=100, files=100,
                            missing=100, search=True, search_dirs=200, search_files=100,
                            alt_ext="ZIP")
    runner.run_pelko(d)
    check_first_run(d, layout)
    runner.check_plain(d, layout)
    listings = runner.walk_listings(d)
    s = alternate(runner, d, reps, label="10k missing, 200 search dirs")
    stats = layout["expect"]["stats"]
    missing = layout["expect"]["missing"]
    s["listings"] = listings
    s["folders"] = layout["folders"]
    s["stats_per_record"] = stats / layout["records"]
    s["pelko_us_per_missing"] = s["pelko"]["wall"] / missing * 1e6
    s["lower_us_per_missing"] = s["lower"]["wall"] / missing * 1e6
    print("  %-28s %d stat calls per missing record; per missing record pelko %.1f us, "
          "lower bound %.1f us; folder listings %d for %d folders"
          % ("", stats // missing, s["pelko_us_per_missing"], s["lower_us_per_missing"],
             listings, layout["folders"]), flush=True)
    ok = verdict(listings <= layout["folders"],
                 "%d listings for %d folders: none listed twice" % (listings, layout["folders"]))
    s["met"] = ok
    shutil.rmtree(d)
    return {"search": s, "met": ok}


def scenario_memory(runner, work, reps):
    d, layout = make_layout(runner, work, "memory", records=1000000, dirs=1000, files=100,
                            missing=2, resized=2)
    runner.check_plain(d, layout)
    big = alternate(runner, d, max(2, reps // 2), label="1,000,000 records")
    small = alternate(runner, d, max(2, reps // 2), records=100000, label="100,000 records")
    grow = big["pelko"]["peak_kib"] - small["pelko"]["peak_kib"]
    ok = verdict(grow <= 2048,
                 "pelko peak %d KiB at 1M records, %d KiB at 100k: %+d KiB (<= 2048)"
                 % (big["pelko"]["peak_kib"], small["pelko"]["peak_kib"], grow))
    shutil.rmtree(d)
    return {"big": big, "small": small, "growth_kib": grow, "met": ok}


def scenario_folders(runner, work, reps):
    """Peak memory against the number of folders: 20,000 folders against 2,000,
    10 files in each, 200,000 records on both sides (each file of the smaller
    tree recorded ten times)."""
    result = {}
    for name, dirs in (("folders-20k", 20000), ("folders-2k", 2000)):
        d, layout = make_layout(runner, work, name, records=200000, dirs=dirs, files=10,
                                missing=2, resized=2)
        runner.run_pelko(d)
        check_first_run(d, layout)
        runner.check_plain(d, layout)
        result[name] = alternate(runner, d, max(1, reps // 2),
                                 label="200,000 records, %d folders of 10 files" % dirs)
        shutil.rmtree(d)
    big, small = result["folders-20k"]["pelko"]["peak_kib"], result["folders-2k"]["pelko"]["peak_kib"]
    result["growth_kib"] = big - small
    result["kib_per_1000_folders"] = (big - small) / 18.0
    print("  pelko peak %d KiB with 20,000 folders, %d KiB with 2,000: %+d KiB, %.0f KiB per "
          "1,000 folders (%.0f bytes per file listed)"
          % (big, small, big - small, result["kib_per_1000_folders"],
             (big - small) * 1024.0 / (180000)), flush=True)
    result["met"] = True  # reported, no target
    return result


def slowfs_usable(runner):
    if not os.access(runner.slowfs, os.X_OK):
        return "bench/slowfs was not built (libfuse 3.12 or later and pkg-config needed)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    return None


def scenario_slowfs(runner, work, reps):
    """The tree on storage that answers each lookup, getattr and readdir after
    a set wait: 10,000 records over 100 folders of 100 files, the drive on the
    slowfs mount of the layout's drive folder, mounted afresh for every run."""
    why = slowfs_usable(runner)
    if why:
        print("  SKIPPED: " + why, flush=True)
        return {"skipped": why, "met": True}
    result = {}
    # Two layouts: every file there (the waits are the lookups a walk must
    # make), and 2 % missing, where each miss must read its folder again
    # before it counts, in turn.
    for label, missing in (("all present", 0), ("2 % missing", 2)):
        d, layout = make_layout(runner, work, "slowfs", records=10000, dirs=100, files=100,
                                missing=missing, resized=2)
        mountpoint = os.path.join(d, "mnt")
        os.makedirs(mountpoint)
        link = os.path.join(d, "dosdevices", "c:")
        os.unlink(link)
        os.symlink(mountpoint, link)
        try:
            for delay in (200, 1000):
                runner.mount = SlowMount(runner.slowfs, os.path.join(d, "drive"), mountpoint, delay)
                runner.fs_reports = {}
                runner.run_pelko(d)
                check_first_run(d, layout)
                runner.check_plain(d, layout)
                result["%s, %dus" % (label, delay)] = alternate(
                    runner, d, reps, label="%s, %d us per request" % (label, delay))
        finally:
            runner.mount = None
            runner.fs_reports = {}
        shutil.rmtree(d)
    result["met"] = True  # the baseline: reported, no target
    return result


def scenario_changing(runner, work, reps):
    """One folder of 100,000 files while bench/churn.py adds a file every 2 ms
    (and takes away its oldest past 50), 10,000 records of which 300 name
    files missing from the folder; against the same walk in the quiet folder."""
    d, layout = make_layout(runner, work, "changing", records=10000, dirs=1, files=100000,
                            missing_count=300)
    runner.run_pelko(d)
    check_first_run(d, layout)
    runner.check_plain(d, layout)
    quiet = alternate(runner, d, reps, label="quiet folder")
    folder = os.path.join(d, "drive", "files", "d0000")
    churn = subprocess.Popen([sys.executable, os.path.join(HERE, "churn.py"), folder,
                              "--every-ms", "2", "--keep", "50"],
                             stdout=subprocess.PIPE, text=True)
    try:
        if churn.stdout.readline().strip() != "ready":
            sys.exit("churn.py did not start")
        started = time.monotonic()
        changing = alternate(runner, d, reps, label="folder changing every 2 ms")
        elapsed = time.monotonic() - started
    finally:
        churn.terminate()
        tail = churn.communicate(timeout=60)[0].strip()
    print("  churn: %s (measured part %.1f s)" % (tail, elapsed), flush=True)
    slowdown = changing["pelko"]["wall"] / quiet["pelko"]["wall"]
    missing = layout["expect"]["missing"]
    extra_ms = (changing["pelko"]["wall"] - quiet["pelko"]["wall"]) / missing * 1e3
    print("  pelko changing / quiet %.1f (%.4f s against %.4f s); %.1f ms more per missing record"
          % (slowdown, changing["pelko"]["wall"], quiet["pelko"]["wall"], extra_ms), flush=True)
    shutil.rmtree(d)
    return {"quiet": quiet, "changing": changing, "churn": tail, "slowdown": slowdown,
            "extra_ms_per_missing": extra_ms, "met": True}


SCENARIOS = {"scale": scenario_scale, "flat": scenario_flat, "search": scenario_search,
             "memory": scenario_memory, "folders": scenario_folders, "slowfs": scenario_slowfs,
             "changing": scenario_changing}


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("scenarios", nargs="*", metavar="SCENARIO",
                    help="some of: " + ", ".join(SCENARIOS))
    ap.add_argument("--case", action="append", default=[], metavar="NAME",
                    help="a case to run (may be given more than once; same as SCENARIO)")
    ap.add_argument("--reps", type=int, default=5, help="alternating rounds per measurement")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build-bench"))
    ap.add_argument("--against", metavar="DIR",
                    help="a build folder of another Pelko to run alongside and compare with")
    ap.add_argument("--work", help="folder for the layouts (default: a new one in /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--json", help="write the results here")
    args = ap.parse_args()
    names = (args.scenarios + args.case) or list(SCENARIOS)
    unknown = [n for n in names if n not in SCENARIOS]
    if unknown:
        ap.error("unknown scenario: " + ", ".join(unknown))

    build = os.path.abspath(args.build)
    have_time = prerequisites(build)
    runner = Runner(build, have_time)
    if args.against:
        runner.against = os.path.join(os.path.abspath(args.against), "pelko")
        if not os.access(runner.against, os.X_OK):
            ap.error("no pelko in " + args.against)
    work = args.work or tempfile.mkdtemp(prefix="pelko-bench-")
    os.makedirs(work, exist_ok=True)
    print("machine: %s, %d CPUs (nproc %d); work folder %s; peak memory from %s"
          % (cpu_name(), os.cpu_count() or 0, len(os.sched_getaffinity(0)), work,
             "GNU time" if have_time else "rusage"),
          flush=True)
    results = {}
    try:
        for name in names:
            print("%s:" % name, flush=True)
            results[name] = SCENARIOS[name](runner, work, args.reps)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as j:
            json.dump(results, j, indent=1)
    missed = [n for n in names if not results[n]["met"]]
    print("all targets met" if not missed else "missed: " + ", ".join(missed))
    return 1 if missed else 0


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

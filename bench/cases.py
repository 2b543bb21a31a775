"""The benchmark's cases on local disks: each lays out its trees, measures
Pelko beside the plain loop (and the lower bound where it tells something),
prints the ratios and whether they meet their targets, and removes its trees.

A case is a function of a Context (the runner, the work folder, the rounds,
the processor counts asked for) that returns its figures as a dict with
"met": True, False, or None where there is no target.
"""

import os
import subprocess
import sys
import time

import runners
from layouts import make_layout
from runners import AGAINST_PLAIN, PELKO, PLAIN, Entry, alternate, ratio, verdict

HERE = os.path.dirname(os.path.abspath(__file__))


class Context:
    def __init__(self, runner, work, reps, cpus, cold_image=False):
        self.runner = runner
        self.work = work
        self.reps = reps
        self.cpus = cpus  # processor counts asked for with --cpus, or None
        self.cold_image = cold_image  # the cold case on an image of its own (--cold-image)

    def layout(self, name, **options):
        return make_layout(self.runner.pelko, self.work, name, **options)

    def counts(self, default):
        """The processor counts a case runs at: --cpus, else DEFAULT, none
        above what this process may use."""
        every = len(os.sched_getaffinity(0))
        asked = self.cpus or default
        counts = []
        for n in asked:
            n = every if n is None else min(n, every)
            if n not in counts:
                counts.append(n)
        return counts

    def pinned(self, count):
        """Pins the programs to COUNT of the least busy processors (all: none)."""
        every = len(os.sched_getaffinity(0))
        self.runner.cpus = runners.least_busy(count) if count < every else None


def all_met(*oks):
    """False when any target is missed; None when there was none to meet."""
    oks = [ok for ok in oks if ok is not None]
    return all(oks) if oks else None


# The targets at 15, 4, 2 and 1 processors, 200,000 records in 2,000 folders.
SCALE_TARGETS = {15: 0.5, 4: 0.55, 2: 0.8, 1: 1.1}


def case_scale(ctx):
    """200,000 records over 2,000 folders of 100 files, 2 % missing, 2 %
    resized, search off, warm; at 15, 4, 2 and 1 processors (--cpus)."""
    layout = ctx.layout("scale", records=200000, dirs=2000, files=100, missing=2, resized=2)
    result, oks = {}, []
    try:
        for count in ctx.counts([None, 4, 2, 1]):
            ctx.pinned(count)
            s = alternate(ctx.runner, layout, ctx.reps, label="200k records, 2000 x 100")
            target = SCALE_TARGETS.get(count)
            oks.append(verdict(None if target is None else ratio(s) <= target,
                               "%d processors: pelko / plain loop %.3f (target %s)"
                               % (count, ratio(s), target or "none")))
            if count == len(os.sched_getaffinity(0)):
                oks.append(verdict(ratio(s, "pelko", "lower") <= 1.3,
                                   "pelko / lower bound %.3f <= 1.3" % ratio(s, "pelko", "lower")))
            result["%d cpus" % count] = s
    finally:
        ctx.runner.cpus = None
    layout.remove()
    result["met"] = all_met(*oks)
    return result


def case_flat(ctx):
    """Per-record time in one folder of 100,000 files against one of 1,000
    (the run over an empty filebase on the same tree taken off); and 100,000
    records over the 1,000-file folder against the 100,000-file folder."""
    result = {}
    per_record = {}
    for name, count in (("flat-100k", 100000), ("flat-1k", 1000)):
        layout = ctx.layout(name, records=count, dirs=1, files=count, missing=2, resized=2)
        # More rounds for the small tree: its runs take milliseconds.
        rounds = ctx.reps if count > 10000 else ctx.reps * 5
        full = alternate(ctx.runner, layout, rounds, label="%d records, 1 x %d" % (count, count))
        empty = alternate(ctx.runner, layout, rounds, records=0, label="  same tree, 0 records")
        entry = {"full": full, "empty": empty}
        for who in ("pelko", "plain", "lower"):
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
        layout.remove()
    big = per_record[100000]["pelko_us_per_record"]
    small = per_record[1000]["pelko_us_per_record"]
    growth = {kind: big[kind] / small[kind] for kind in ("wall", "cpu")}
    result["growth"] = growth
    # The same with as many records on both sides, so that start-up weighs
    # the same: 100,000 records over one folder of 1,000 files, each file
    # recorded 100 times.
    layout = ctx.layout("flat-1k-x100", records=100000, dirs=1, files=1000, missing=2, resized=2)
    same = alternate(ctx.runner, layout, ctx.reps, label="100000 records, 1 x 1000")
    result["flat-1k-x100"] = same
    result["growth_same_records"] = {
        kind: per_record[100000]["full"]["pelko"][kind] / same["pelko"][kind]
        for kind in ("wall", "cpu")}
    print("  whole run 1 x 100000 / 1 x 1000 at 100,000 records: %.3f (cpu %.3f)"
          % (result["growth_same_records"]["wall"], result["growth_same_records"]["cpu"]),
          flush=True)
    layout.remove()
    result["met"] = verdict(growth["wall"] <= 1.2,
                            "per-record time 100k-file folder / 1k-file folder %.3f <= 1.2 "
                            "(wall; cpu %.3f)" % (growth["wall"], growth["cpu"]))
    return result


def walk_listings(runner, layout):
    """How many folder listings the walk reads (bench/walk_listings)."""
    layout.restore()
    _, _, _, code, output = runner.spawn([runner.tool("walk_listings"),
                                          os.path.join(layout.dir, "pelko")], layout.dir,
                                         os.path.join(layout.dir, "walk.out"))
    fields = output.split()
    if code != 0 or "listings" not in fields:
        sys.exit("walk_listings failed in %s: %s" % (layout.dir, output))
    return int(fields[fields.index("listings") + 1])


def case_search(ctx):
    """10,000 missing records, search on over 200 search folders (100 other
    files each) with an alternative extension: time per missing record and
    how many folder listings the walk reads (none twice)."""
    layout = ctx.layout("search", records=10000, dirs=100, files=100, missing=100, search=True,
                        search_dirs=200, search_files=100, alt_ext="ZIP")
    s = alternate(ctx.runner, layout, ctx.reps, label="10k missing, 200 search dirs")
    listings = walk_listings(ctx.runner, layout)
    stats = layout.expect["stats"]
    missing = layout.expect["missing"]
    s["listings"] = listings
    s["folders"] = layout.info["folders"]
    s["pelko_us_per_missing"] = s["pelko"]["wall"] / missing * 1e6
    s["lower_us_per_missing"] = s["lower"]["wall"] / missing * 1e6
    print("  %d stat calls per missing record; per missing record pelko %.1f us, lower bound "
          "%.1f us; folder listings %d for %d folders"
          % (stats // missing, s["pelko_us_per_missing"], s["lower_us_per_missing"], listings,
             s["folders"]), flush=True)
    s["met"] = verdict(listings <= s["folders"],
                       "%d listings for %d folders: none listed twice" % (listings, s["folders"]))
    layout.remove()
    return s


def case_moved(ctx):
    """100,000 records over 1,000 folders of 100 files, 10 % of the files
    moved into 200 search folders, search on, alternative extension ZIP."""
    layout = ctx.layout("moved", records=100000, dirs=1000, files=100, moved_dir=10, search=True,
                        search_dirs=200, alt_ext="ZIP")
    s = alternate(ctx.runner, layout, ctx.reps, label="100k records, 10 % moved, 200 search dirs")
    s["met"] = verdict(ratio(s) <= 2.0, "pelko / plain loop %.3f <= 2.0" % ratio(s))
    layout.remove()
    return s


def case_memory(ctx):
    """Peak memory over 1,000,000 records against 100,000 over the same tree
    (1,000 folders of 100 files): within 2 MB."""
    layout = ctx.layout("memory", records=1000000, dirs=1000, files=100, missing=2, resized=2)
    rounds = max(2, ctx.reps // 2)
    big = alternate(ctx.runner, layout, rounds, label="1,000,000 records")
    small = alternate(ctx.runner, layout, rounds, records=100000, label="100,000 records")
    grow = big["pelko"]["peak_kib"] - small["pelko"]["peak_kib"]
    ok = verdict(grow <= 2048, "pelko peak %d KiB at 1M records, %d KiB at 100k: %+d KiB (<= 2048)"
                 % (big["pelko"]["peak_kib"], small["pelko"]["peak_kib"], grow))
    layout.remove()
    return {"big": big, "small": small, "growth_kib": grow, "met": ok}


# 200,000 records in folders of 10 and of 2: (folders, files, target).
FOLDER_SHAPES = ((2000, 10, None), (20000, 10, 0.8), (100000, 2, 1.0))


def case_folders(ctx):
    """200,000 records in 2,000 and 20,000 folders of 10 files and in 100,000
    folders of 2 (2 % missing, 2 % resized): time and peak memory."""
    result, oks, peaks = {}, [], {}
    for dirs, files, target in FOLDER_SHAPES:
        name = "folders-%dx%d" % (dirs, files)
        layout = ctx.layout(name, records=200000, dirs=dirs, files=files, missing=2, resized=2)
        s = alternate(ctx.runner, layout, ctx.reps,
                      label="200,000 records, %d folders of %d files" % (dirs, files))
        peaks[dirs] = s["pelko"]["peak_kib"]
        oks.append(verdict(None if target is None else ratio(s) <= target,
                           "%d x %d: pelko / plain loop %.3f (target %s)"
                           % (dirs, files, ratio(s), target or "none")))
        result[name] = s
        layout.remove()
    grow = peaks[20000] - peaks[2000]
    print("  pelko peak %d KiB with 20,000 folders of 10, %d KiB with 2,000: %+d KiB, %.0f KiB per "
          "1,000 folders; %d KiB with 100,000 folders of 2"
          % (peaks[20000], peaks[2000], grow, grow / 18.0, peaks[100000]), flush=True)
    result["met"] = all_met(*oks)
    return result


def start_churn(folder, every_ms, keep):
    """bench/churn.py changing FOLDER; returns once it has made its first file."""
    churn = subprocess.Popen([sys.executable, os.path.join(HERE, "churn.py"), folder,
                              "--every-ms", str(every_ms), "--keep", str(keep)],
                             stdout=subprocess.PIPE, text=True)
    if churn.stdout.readline().strip() != "ready":
        churn.kill()
        sys.exit("churn.py did not start in %s" % folder)
    return churn


def stop_churn(churn):
    churn.terminate()
    return churn.communicate(timeout=60)[0].strip()


def case_changing(ctx):
    """One folder of 100,000 files while bench/churn.py adds a file every 2 ms
    (and takes away its oldest past 50), 10,000 records of which 300 name
    files missing from the folder; against the same walk in the quiet folder."""
    layout = ctx.layout("changing", records=10000, dirs=1, files=100000, missing_count=300)
    quiet = alternate(ctx.runner, layout, ctx.reps, label="quiet folder")
    churn = start_churn(os.path.join(layout.dir, "drive", "files", "d0000"), 2, 50)
    try:
        started = time.monotonic()
        changing = alternate(ctx.runner, layout, ctx.reps, label="folder changing every 2 ms")
        elapsed = time.monotonic() - started
    finally:
        tail = stop_churn(churn)
    print("  churn: %s (measured part %.1f s)" % (tail, elapsed), flush=True)
    slowdown = changing["pelko"]["wall"] / quiet["pelko"]["wall"]
    missing = layout.expect["missing"]
    extra_ms = (changing["pelko"]["wall"] - quiet["pelko"]["wall"]) / missing * 1e3
    print("  pelko changing / quiet %.1f (%.4f s against %.4f s); %.1f ms more per missing record"
          % (slowdown, changing["pelko"]["wall"], quiet["pelko"]["wall"], extra_ms), flush=True)
    layout.remove()
    return {"quiet": quiet, "changing": changing, "churn": tail, "slowdown": slowdown,
            "extra_ms_per_missing": extra_ms, "met": None}


def taking_turns(ctx, mixed, alone, what, label):
    """Pelko and the plain loop over MIXED (records taking turns between
    folders) and ALONE (as many records in one big folder), with the folder
    listings the walk over each reads; within 2 times."""
    rounds = min(ctx.reps, 3)  # a mixed run took tens of seconds once
    entries = [Entry("pelko-mixed", PELKO, mixed, "pelko turns"),
               Entry("pelko-alone", PELKO, alone, "pelko alone"),
               Entry("plain-mixed", PLAIN, mixed, "plain turns"),
               Entry("plain-alone", PLAIN, alone, "plain alone")]
    s = alternate(ctx.runner, None, rounds, entries=entries,
                  ratios=(("pelko-mixed", "pelko-alone"), ("pelko-mixed", "plain-mixed"),
                          ("pelko-alone", "plain-alone")), label=label)
    s["listings"] = {"mixed": walk_listings(ctx.runner, mixed),
                     "alone": walk_listings(ctx.runner, alone)}
    print("  folder listings read: %d taking turns, %d alone"
          % (s["listings"]["mixed"], s["listings"]["alone"]), flush=True)
    worse = ratio(s, "pelko-mixed", "pelko-alone")
    s["met"] = verdict(worse <= 2.0, "%s: taking turns / alone %.3f <= 2" % (what, worse))
    mixed.remove()
    alone.remove()
    return s


def case_bigfolder(ctx):
    """200 records taking turns between a folder of 300,000 names (a listing
    larger than the 8 MiB listing budget) and 100 folders of 10, against 200
    records in the folder of 300,000 alone; and 400 records taking turns
    between two folders of 150,000 names (listings that together exceed the
    budget), against 400 records in one of them alone: each within 2 times."""
    mixed = ctx.layout("big-mixed", records=200, dirs=101, files=10, big_folder=300000,
                       order="alternate", resized=2)
    alone = ctx.layout("big-alone", records=200, dirs=1, files=300000, resized=2)
    one = taking_turns(ctx, mixed, alone, "one folder of 300,000 and small ones",
                       "200 records, a folder of 300,000 names")
    mixed = ctx.layout("two-big-mixed", records=400, dirs=2, files=150000, order="alternate",
                       resized=2)
    alone = ctx.layout("two-big-alone", records=400, dirs=1, files=150000, resized=2)
    two = taking_turns(ctx, mixed, alone, "two folders of 150,000",
                       "400 records, two folders of 150,000 names")
    return {"one big": one, "two big": two, "met": all_met(one["met"], two["met"])}


NAME_BYTES = len("f0000000.arj")


def case_names(ctx):
    """Memory for names: a folder of 300,000 names against one of 1,000, the
    same 1,000 records in each (at most 40 bytes a name beyond the name
    itself); and the peak of a walk of 1,000,000 records over 100 folders of
    100 files while churn.py creates and deletes names in one of them as fast
    as it can, against the same walk quiet (the difference within the 8 MiB
    budget for listings)."""
    big = ctx.layout("names-300k", records=1000, dirs=1, files=300000, resized=2)
    small = ctx.layout("names-1k", records=1000, dirs=1, files=1000, resized=2)
    entries = [Entry("pelko-300k", PELKO, big, "pelko, 300,000 names"),
               Entry("pelko-1k", PELKO, small, "pelko, 1,000 names")]
    s = alternate(ctx.runner, None, ctx.reps, entries=entries,
                  ratios=(("pelko-300k", "pelko-1k"),), label="1,000 records in one folder")
    grow = (s["pelko-300k"]["peak_kib"] - s["pelko-1k"]["peak_kib"]) * 1024.0
    per_name = grow / (300000 - 1000) - NAME_BYTES
    ok_names = verdict(per_name <= 40, "%.1f bytes a name beyond its %d bytes (<= 40); peak %d KiB "
                       "against %d KiB" % (per_name, NAME_BYTES, s["pelko-300k"]["peak_kib"],
                                           s["pelko-1k"]["peak_kib"]))
    big.remove()
    small.remove()

    # Few enough folders that every listing stays within the budget all
    # through the walk, the changing one included.
    walk = ctx.layout("names-churn", records=1000000, dirs=100, files=100, resized=2)
    quiet = alternate(ctx.runner, walk, max(2, ctx.reps // 2), programs=(PELKO, PLAIN),
                      ratios=AGAINST_PLAIN, label="1,000,000 records, quiet")
    churn = start_churn(os.path.join(walk.dir, "drive", "files", "d0000"), 0, 50)
    try:
        started = time.monotonic()
        busy = alternate(ctx.runner, walk, max(2, ctx.reps // 2), programs=(PELKO, PLAIN),
                         ratios=AGAINST_PLAIN, label="the same, names created and deleted in "
                                                     "one folder all through")
        elapsed = time.monotonic() - started
    finally:
        tail = stop_churn(churn)
    print("  churn: %s (measured part %.1f s)" % (tail, elapsed), flush=True)
    grow_kib = busy["pelko"]["peak_kib"] - quiet["pelko"]["peak_kib"]
    ok_churn = verdict(grow_kib <= 8192, "peak %d KiB changing against %d KiB quiet: %+d KiB "
                       "(<= 8192)" % (busy["pelko"]["peak_kib"], quiet["pelko"]["peak_kib"],
                                      grow_kib))
    walk.remove()
    return {"names": s, "bytes_per_name_beyond": per_name, "quiet": quiet, "churning": busy,
            "churn": tail, "growth_kib": grow_kib, "met": all_met(ok_names, ok_churn)}


def case_cold(ctx):
    """The scale tree with the page, dentry and inode caches dropped before
    every run of either program (root only; slows everything else on the
    machine while it runs); with --cold-image the tree is on an ext4 image of
    its own, and only its caches are dropped (runners.ColdImage)."""
    if os.geteuid() != 0:
        print("  SKIPPED: dropping the caches needs root", flush=True)
        return {"skipped": "not root", "met": None}
    image = runners.ColdImage(os.path.join(ctx.work, "cold-image")) if ctx.cold_image else None
    options = dict(records=200000, dirs=2000, files=100, missing=2, resized=2)
    layout = (make_layout(ctx.runner.pelko, image.folder, "cold", **options) if image
              else ctx.layout("cold", **options))
    ctx.runner.cold = True
    ctx.runner.cold_image = image
    try:
        s = alternate(ctx.runner, layout, min(ctx.reps, 3) if not image else ctx.reps,
                      programs=(PELKO, PLAIN), ratios=AGAINST_PLAIN,
                      label="200k records, 2000 x 100, cold" + (" (its own image)" if image else ""))
    finally:
        ctx.runner.cold = False
        ctx.runner.cold_image = None
        ctx.runner.fs_reports = {}
        layout.remove()
        if image:
            image.remove()
    s["met"] = verdict(ratio(s) <= 0.25, "pelko / plain loop %.3f <= 0.25" % ratio(s))
    return s

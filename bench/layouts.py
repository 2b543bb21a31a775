"""The benchmark's trees: laid out by make_tree.py, and what a run over one
must have done.

A Layout is one installation in a folder of its own (the program, its
settings file, dosdevices/, the drive, the filebase) with what make_tree.py
says a walk over it must find. The first run of every program over it is
checked against that before any run is timed: Pelko's filebase must show as
many records rewritten, repointed and resized as were made so, the plain
loop's counts must match the files where they are recorded, and the lower
bound must have made the stat calls of its plan.
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD_SIZE = 567


class Layout:
    def __init__(self, folder, info):
        self.dir = folder
        self.info = info
        self.expect = info["expect"]
        self.records = info["records"]

    @property
    def filebase(self):
        return os.path.join(self.dir, "drive", "pelko", "files.dat")

    @property
    def pristine(self):
        return os.path.join(self.dir, "filebase.orig")

    @property
    def done(self):
        """Pelko's filebase after its checked first run over every record."""
        return os.path.join(self.dir, "filebase.done")

    @property
    def dosdevices(self):
        return os.path.join(self.dir, "dosdevices")

    def drive_link(self):
        return os.path.join(self.dosdevices, self.info["drive"] + ":")

    def point_drive_at(self, folder):
        """Makes the drive entry lead to FOLDER (a mount of the drive)."""
        link = self.drive_link()
        os.unlink(link)
        os.symlink(folder, link)

    def restore(self, records=None):
        """Puts the filebase back as made (its first `records` records)."""
        with open(self.pristine, "rb") as src, open(self.filebase, "wb") as dst:
            left = None if records is None else records * RECORD_SIZE
            while left is None or left > 0:
                block = src.read(1 << 20 if left is None else min(left, 1 << 20))
                if not block:
                    break
                dst.write(block)
                if left is not None:
                    left -= len(block)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def make_layout(pelko, work, name, **options):
    """Lays out a tree with make_tree.py; options are its flags (records=...,
    big_folder=..., search=True)."""
    out = os.path.join(work, name)
    argv = [sys.executable, os.path.join(HERE, "make_tree.py"), "--out", out, "--pelko", pelko]
    for key, value in options.items():
        flag = "--" + key.replace("_", "-")
        if value is True:
            argv.append(flag)
        elif value is not False:
            argv += [flag, str(value)]
    started = time.perf_counter()
    subprocess.check_call(argv, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "layout.json")) as j:
        layout = Layout(out, json.load(j))
    print("  laid out %s in %.1f s: %s" % (name, time.perf_counter() - started,
                                            json.dumps(layout.expect)), flush=True)
    return layout


def check_pelko_result(layout, records, who="pelko"):
    """The run did the work. Over the whole filebase: as many records
    rewritten, repointed and resized as were made so (the result is kept as
    the reference); over its first records only: the same bytes as those
    records of the reference."""
    if records is not None:
        want = records * RECORD_SIZE
        with open(layout.done, "rb") as ref, open(layout.filebase, "rb") as got:
            if got.read() != ref.read(want):
                sys.exit("%s's results in %s over %d records differ from its checked full run"
                         % (who, layout.dir, records))
        return
    changed = repointed = resized = 0
    with open(layout.pristine, "rb") as a, open(layout.filebase, "rb") as b:
        while True:
            x, y = a.read(RECORD_SIZE), b.read(RECORD_SIZE)
            if len(x) < RECORD_SIZE:
                break
            if x != y:
                changed += 1
                repointed += x[47:96] != y[47:96]
                resized += x[15:19] != y[15:19]
    got = (changed, repointed, resized)
    want = (layout.expect["rewritten"], layout.expect["relocated"], layout.expect["resized"])
    if got != want:
        sys.exit("%s's results in %s: rewritten, repointed, resized %s, expected %s"
                 % (who, layout.dir, got, want))
    if not os.path.exists(layout.done):
        shutil.copyfile(layout.filebase, layout.done)
    else:
        with open(layout.done, "rb") as ref, open(layout.filebase, "rb") as now:
            if ref.read() != now.read():
                sys.exit("%s's results in %s differ from Pelko's" % (who, layout.dir))


def check_plain_counts(layout, records, output, who="plain loop"):
    """The plain loop found the files Pelko finds where they are recorded."""
    fields = output.split()
    if len(fields) != 8 or fields[0::2] != ["records", "found", "missing", "resized"]:
        sys.exit("%s in %s printed %r" % (who, layout.dir, output))
    got = dict(zip(fields[0::2], (int(v) for v in fields[1::2])))
    if records is not None:
        want = {"records": records}
    else:
        expect = layout.expect
        relocated = expect["relocated"]
        want = {"records": layout.records, "found": expect["present"] - relocated,
                "missing": expect["missing"] + relocated}
        if not relocated:
            want["resized"] = expect["resized"]
    for key, value in want.items():
        if got[key] != value:
            sys.exit("%s in %s: %s %d, expected %d" % (who, layout.dir, key, got[key], value))


def check_lower_stats(layout, records, output):
    """The lower bound made the stat calls of its plan."""
    fields = output.split()
    if len(fields) != 6 or fields[0::2] != ["records", "stats", "found"]:
        sys.exit("lower bound in %s printed %r" % (layout.dir, output))
    if records is None and int(fields[3]) != layout.expect["stats"]:
        sys.exit("lower bound in %s: %s stats, expected %d"
                 % (layout.dir, fields[3], layout.expect["stats"]))

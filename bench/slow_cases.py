"""The benchmark's cases on slow storage and under Wine.

slowfs: the tree on bench/slowfs, a FUSE pass-through that waits a set time on
every lookup, getattr and readdir, mounted afresh before every run.

windows: the Windows build (pelko.exe, MinGW-w64, Release) under Wine against
a plain Windows loop (bench/windows/plain_loop.cc: one FindFirstFileW per
record), beside the Linux build and its plain loop on the same tree, warm and
with the drive on slowfs (mapped as Wine's drive D: and the Linux build's
dosdevices/d:).
"""

import os
import shutil
import subprocess

from cases import all_met
from layouts import check_pelko_result, check_plain_counts
from runners import (AGAINST_PLAIN, PELKO, PLAIN, SOURCE, Entry, Program, SlowMount, alternate,
                     apt_install, build_jobs, ratio, verdict)


def slowfs_usable(runner):
    if not os.access(runner.tool("slowfs"), os.X_OK):
        return "bench/slowfs was not built (libfuse 3.12 or later and pkg-config needed)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    return None


def on_slowfs(runner, layout, delay_us):
    """Puts the layout's drive on a slowfs mount of itself for every run."""
    mountpoint = os.path.join(layout.dir, "mnt")
    os.makedirs(mountpoint, exist_ok=True)
    layout.point_drive_at(mountpoint)
    runner.mount = SlowMount(runner.tool("slowfs"), os.path.join(layout.dir, "drive"), mountpoint,
                             delay_us)
    runner.fs_reports = {}
    return mountpoint


def off_slowfs(runner, layout):
    runner.mount = None
    runner.fs_reports = {}
    layout.point_drive_at(os.path.join(layout.dir, "drive"))


# Pelko / plain loop to keep (as measured when these targets were set, within
# 15 % for the noise) or to reach, by layout and wait.
SLOWFS_TARGETS = {
    ("all present", 200): (0.065, "keep"), ("all present", 1000): (0.024, "keep"),
    ("2 % missing", 200): (0.076, "keep"), ("2 % missing", 1000): (0.035, "keep"),
    ("2 % missing, search on", 200): (0.08, "reach"),
    ("2 % missing, search on", 1000): (0.04, "reach"),
}

SLOWFS_LAYOUTS = (
    ("all present", dict(missing=0, resized=2)),
    ("2 % missing", dict(missing=2, resized=2)),
    ("2 % missing, search on", dict(missing=2, resized=2, search=True, search_dirs=1,
                                    search_files=100, alt_ext="ZIP")),
)


def case_slowfs(ctx):
    """10,000 records over 100 folders of 100 files on slowfs at 200 us and
    1 ms a request: every file there; 2 % missing; 2 % missing with the search
    on (one search folder of 100 other files, alternative extension ZIP).
    2 % of the records have a wrong size in each. At 1 ms a plain loop takes
    over 10 s a run: at most 3 rounds there."""
    why = slowfs_usable(ctx.runner)
    if why:
        print("  SKIPPED: " + why, flush=True)
        return {"skipped": why, "met": None}
    result, oks = {}, []
    for name, options in SLOWFS_LAYOUTS:
        layout = ctx.layout("slowfs", records=10000, dirs=100, files=100, **options)
        try:
            for delay in (200, 1000):
                on_slowfs(ctx.runner, layout, delay)
                rounds = ctx.reps if delay < 1000 else min(ctx.reps, 3)
                s = alternate(ctx.runner, layout, rounds, programs=(PELKO, PLAIN),
                              ratios=AGAINST_PLAIN, label="%s, %d us per request" % (name, delay))
                target, kind = SLOWFS_TARGETS[(name, delay)]
                bound = target * 1.15 if kind == "keep" else target
                oks.append(verdict(ratio(s) <= bound, "%s at %d us: pelko / plain loop %.3f (%s "
                                   "%.3f)" % (name, delay, ratio(s), kind, target)))
                result["%s, %dus" % (name, delay)] = s
        finally:
            off_slowfs(ctx.runner, layout)
        layout.remove()
    result["met"] = all_met(*oks)
    return result


class WindowsTools:
    """pelko.exe and the plain Windows loop built with MinGW-w64, and the Wine
    prefix they run in (build-bench-windows/wineprefix), its drive D: mapped
    to a folder of the benchmark's."""

    def __init__(self, build):
        self.build = build
        self.pelko = os.path.join(build, "pelko.exe")
        self.plain = os.path.join(build, "bench", "plain_loop.exe")
        self.prefix = os.path.join(build, "wineprefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="")

    def missing(self):
        """What the Debian packages would have to give (installed when root)."""
        need = []
        if not shutil.which("x86_64-w64-mingw32-g++-posix"):
            need.append("g++-mingw-w64-x86-64-posix")
        if not shutil.which("wine"):
            need.append("wine")
        if not os.path.exists("/usr/lib/wine/wine64"):
            need.append("wine64")
        if not shutil.which("flock"):
            need.append("util-linux")
        return need

    def make(self):
        """Builds both programs; None, or why the case cannot run."""
        need = self.missing()
        if need and not apt_install(need):
            return "missing for the Windows build: " + " ".join(need)
        toolchain = "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake",
                                                             "mingw-w64-x86_64.cmake")
        release = ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"]
        subprocess.check_call(["cmake", "-S", SOURCE, "-B", self.build, toolchain,
                               "-DPELKO_TESTS=OFF"] + release, stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", self.build, "--target", "pelko", "-j",
                               build_jobs()], stdout=subprocess.DEVNULL)
        bench = os.path.join(self.build, "bench")
        subprocess.check_call(["cmake", "-S", os.path.join(SOURCE, "bench", "windows"), "-B",
                               bench, toolchain] + release, stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", bench], stdout=subprocess.DEVNULL)
        return None

    def start(self, drive_d):
        """Makes the prefix when it is not there, maps D: and starts its session."""
        subprocess.check_call(["bash", os.path.join(SOURCE, "tests", "windows", "prefix.sh"),
                               "start", "d=" + drive_d], env=self.env)

    def map_d(self, folder):
        link = os.path.join(self.prefix, "dosdevices", "d:")
        os.unlink(link)
        os.symlink(folder, link)

    def stop(self):
        subprocess.call(["bash", os.path.join(SOURCE, "tests", "windows", "prefix.sh"), "stop"],
                        env=self.env)


class PelkoExe(Program):
    key, label = "pelko.exe", "pelko.exe"
    exe = "pelko.exe"

    def __init__(self, tools):
        self.tools = tools

    def argv(self, runner, layout):
        return ["wine", os.path.join(layout.dir, self.exe)]

    def env(self):
        return self.tools.env

    def accepts(self, code, output):
        return code == 0 and not output

    def check(self, runner, layout, records, output):
        check_pelko_result(layout, records, who="pelko.exe")


class PlainExe(Program):
    key, label = "plain.exe", "plain loop.exe"

    def __init__(self, tools):
        self.tools = tools

    def argv(self, runner, layout):
        return ["wine", self.tools.plain, "D:\\PELKO\\FILES.DAT"]

    def env(self):
        return self.tools.env

    def check(self, runner, layout, records, output):
        check_plain_counts(layout, records, output, who="plain loop.exe")


class PelkoExeBefore(PelkoExe):
    """Another pelko.exe (PELKO_BENCH_WINDOWS_BEFORE, such as main's build)
    run beside, as pelkob.exe with its settings as PELKOB.CFG, so that a
    change is measured against it in the same run."""
    key, label = "pelko.exe before", "pelko.exe before"
    exe = "pelkob.exe"


WINDOWS_RATIOS = (("pelko.exe", "plain.exe"), ("pelko", "plain"), ("pelko.exe", "pelko"))
BEFORE_RATIOS = (("pelko.exe before", "plain.exe"), ("pelko.exe", "pelko.exe before"))


def case_windows(ctx):
    """pelko.exe under Wine against the plain Windows loop, beside the Linux
    build against its plain loop on the same tree (drive D:, 2 % missing, 2 %
    resized): 20,000 records over 200 folders of 100 files, warm; and, since
    every find-first under Wine then waits on the storage several times
    (about 6 ms a record), 2,000 records over 20 folders of 100 on slowfs at
    200 us a request. The Windows ratio at most the Linux one. At most 3
    rounds warm, 2 on slowfs: a run under Wine takes 10 s or more."""
    tools = WindowsTools(ctx.runner.build + "-windows")
    why = tools.make()
    if why:
        print("  SKIPPED: " + why, flush=True)
        return {"skipped": why, "met": None}
    result, oks = {}, []
    for where, records, dirs in (("warm", 20000, 200), ("slowfs at 200 us", 2000, 20)):
        if where != "warm" and slowfs_usable(ctx.runner):
            print("  %s SKIPPED: %s" % (where, slowfs_usable(ctx.runner)), flush=True)
            continue
        layout = ctx.layout("windows", records=records, dirs=dirs, files=100, missing=2,
                            resized=2, drive="d")
        shutil.copy2(tools.pelko, os.path.join(layout.dir, "pelko.exe"))
        programs = (PELKO, PLAIN, PelkoExe(tools), PlainExe(tools))
        ratios = WINDOWS_RATIOS
        before = os.environ.get("PELKO_BENCH_WINDOWS_BEFORE")
        if before:
            shutil.copy2(before, os.path.join(layout.dir, "pelkob.exe"))
            shutil.copy2(os.path.join(layout.dir, "pelko.cfg"),
                         os.path.join(layout.dir, "pelkob.cfg"))
            programs += (PelkoExeBefore(tools),)
            ratios += BEFORE_RATIOS
        tools.start(os.path.join(layout.dir, "drive"))
        try:
            if where == "warm":
                rounds = min(ctx.reps, 3)
            else:
                tools.map_d(on_slowfs(ctx.runner, layout, 200))
                rounds = min(ctx.reps, 2)
            s = alternate(ctx.runner, layout, rounds, programs=programs, ratios=ratios,
                          label="%d records, %s" % (records, where))
            oks.append(windows_verdict(s, where))
            result[where] = s
        finally:
            off_slowfs(ctx.runner, layout)
            tools.stop()
        layout.remove()
    result["met"] = all_met(*oks)
    return result


def windows_verdict(s, where):
    windows, linux = ratio(s, "pelko.exe", "plain.exe"), ratio(s)
    return verdict(windows <= linux, "%s: pelko.exe / plain loop.exe %.3f <= pelko / plain loop "
                   "%.3f (pelko.exe / pelko %.1f)" % (where, windows, linux,
                                                      ratio(s, "pelko.exe", "pelko")))

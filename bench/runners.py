"""How the benchmark runs the programs it compares.

Every program starts as a user starts it: in a new session (no controlling
terminal, so Pelko's screen stays in memory), standard input from /dev/null,
standard output to a file, from the installation's own folder. The filebase
is put back as made before every run of any program, since Pelko rewrites
records. Around each run the runner can pin the program to a few processors
(sched_setaffinity, as taskset does; inherited by every thread and child),
empty the page cache first (cold runs; or, with a ColdImage, only the
caches of an image of its own), and mount the slow file system afresh (its
server is the storage: it is never pinned).

alternate() is the measurement: a first run of each program, checked against
what the layout says it must do, then rounds of all of them, the order turned
by one each round. It prints medians, the ratios of the medians and the range
of the per-round ratios (how noisy the minute was).
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

from layouts import check_lower_stats, check_pelko_result, check_plain_counts

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
GNU_TIME = "/usr/bin/time"


def apt_install(packages):
    """Installs Debian packages when this runs as root with apt-get; false
    when it cannot."""
    if not packages:
        return True
    if not shutil.which("apt-get") or os.geteuid() != 0:
        return False
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    argv = ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + packages
    if subprocess.call(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
        return True
    subprocess.call(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL)
    return subprocess.call(argv, env=env, stdout=subprocess.DEVNULL) == 0


def build_jobs():
    return str(min(os.cpu_count() or 2, 6))  # the machine is shared


def prerequisites(build):
    """Builds the program and the tools in Release (-O2), and finds GNU time.

    Installs GNU time and libfuse 3 (for bench/slowfs) with apt-get when they
    are missing and this runs as root; without libfuse the slowfs cases skip."""
    need = []
    if not os.access(GNU_TIME, os.X_OK):
        need.append("time")
    if not shutil.which("pkg-config") or \
            subprocess.call(["pkg-config", "--exists", "fuse3"], stderr=subprocess.DEVNULL) != 0:
        need += ["pkg-config", "libfuse3-dev", "fuse3"]
    apt_install(need)
    # Configured every time, so that a libfuse installed since is found.
    subprocess.check_call(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                           "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
                           "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG", "-DPELKO_TESTS=OFF",
                           "-DPELKO_BENCH=ON"], stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", build, "-j", build_jobs()],
                          stdout=subprocess.DEVNULL)
    return os.access(GNU_TIME, os.X_OK)


def processor_times():
    """Busy and total jiffies of each processor, from /proc/stat."""
    times = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name, *values = line.split()
            if name.startswith("cpu") and name != "cpu":
                ticks = [int(v) for v in values]
                idle = ticks[3] + (ticks[4] if len(ticks) > 4 else 0)
                times[int(name[3:])] = (sum(ticks) - idle, sum(ticks))
    return times


def least_busy(count, sample_s=0.5):
    """The COUNT processors of this process's set that were least busy over
    the last half second: on a shared machine, the ones others use least."""
    allowed = sorted(os.sched_getaffinity(0))
    if count >= len(allowed):
        return set(allowed)
    before = processor_times()
    time.sleep(sample_s)
    after = processor_times()

    def load(cpu):
        busy = after[cpu][0] - before[cpu][0]
        total = max(after[cpu][1] - before[cpu][1], 1)
        return busy / total

    return set(sorted(allowed, key=lambda cpu: (load(cpu), cpu))[:count])


def describe_cpus(cpus):
    every = len(os.sched_getaffinity(0))
    if cpus is None or len(cpus) >= every:
        return "%d processors (all)" % every
    return "%d processor%s (%s)" % (len(cpus), "" if len(cpus) == 1 else "s",
                                    ",".join(str(c) for c in sorted(cpus)))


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
        self.build = build
        self.pelko = os.path.join(build, "pelko")
        self.tools = os.path.join(build, "bench")
        self.have_time = have_time
        self.cpus = None  # the processors every program is pinned to; None: all
        self.cold = False  # empty the page cache before every run
        self.cold_image = None  # with cold set: a ColdImage made cold in place of every cache
        self.mount = None  # a SlowMount put up around every run, when set
        self.fs_reports = {}

    def tool(self, name):
        return os.path.join(self.tools, name)

    def spawn(self, argv, cwd, out_path, who="", env=None):
        """Runs argv in a new session; returns (wall s, cpu s, peak KiB, exit, output).

        With a slow mount set, mounts it before and unmounts it after; the
        time taken is the program's alone."""
        if self.cold and self.cold_image:
            self.cold_image.make_cold()
            reads = self.cold_image.reads()
            try:
                return self.spawn_once(argv, cwd, out_path, env)
            finally:
                done = [n - m for n, m in zip(self.cold_image.reads(), reads)]
                self.fs_reports[who] = "disk reads %d (%d KiB)" % (done[0], done[1] // 2)
        if self.cold:
            drop_caches()
        if self.mount:
            self.mount.up()
            try:
                return self.spawn_once(argv, cwd, out_path, env)
            finally:
                self.mount.down()
                self.fs_reports[who] = self.mount.last_report
        return self.spawn_once(argv, cwd, out_path, env)

    def spawn_once(self, argv, cwd, out_path, env):
        mem_path = out_path + ".mem"
        if self.have_time:
            argv = [GNU_TIME, "-f", "%M", "-o", mem_path] + argv
        cpus = self.cpus
        pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
        with open(out_path, "wb") as out:
            start = time.perf_counter()
            child = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.PIPE, start_new_session=True,
                                     preexec_fn=pin, env=env)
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


class ColdImage:
    """An ext4 image of its own, attached to a loop device that reads the
    image file past the host's page cache (losetup --direct-io=on) and
    mounted on FOLDER/mnt (root only). make_cold() unmounts it, drops the
    loop device's own buffers and mounts it again: its dentries, inodes and
    pages go, and nothing else on the machine is touched (drop_caches would
    spoil every other measurement running beside this one)."""

    def __init__(self, folder, megabytes=3072, inodes=400000):
        self.image = os.path.join(folder, "cold.ext4")
        self.folder = os.path.join(folder, "mnt")
        os.makedirs(self.folder, exist_ok=True)
        with open(self.image, "wb") as image:
            image.truncate(megabytes << 20)
        subprocess.check_call(["mkfs.ext4", "-q", "-F", "-N", str(inodes), self.image])
        self.device = subprocess.check_output(
            ["losetup", "--direct-io=on", "--find", "--show", self.image], text=True).strip()
        subprocess.check_call(["mount", self.device, self.folder])

    def make_cold(self):
        subprocess.check_call(["umount", self.folder])
        # Metadata read through the device stays in its buffers past an unmount.
        subprocess.check_call(["blockdev", "--flushbufs", self.device])
        subprocess.check_call(["mount", self.device, self.folder])

    def reads(self):
        """Reads the device completed so far, and the sectors they read."""
        name = os.path.basename(self.device)
        with open("/proc/diskstats") as stats:
            for line in stats:
                fields = line.split()
                if fields[2] == name:
                    return int(fields[3]), int(fields[5])
        return 0, 0

    def remove(self):
        subprocess.call(["umount", self.folder])
        subprocess.call(["losetup", "-d", self.device])
        os.remove(self.image)


def drop_caches():
    """Writes out and drops the page, dentry and inode caches (root only)."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as knob:
        knob.write("3\n")


class Program:
    """One program the benchmark times: how it is started over a layout, and
    what its first run must show."""
    key = label = ""

    def argv(self, runner, layout):
        raise NotImplementedError

    def env(self):
        return None

    def accepts(self, code, output):
        return code == 0

    def check(self, runner, layout, records, output):
        pass

    def run(self, runner, layout, records=None, who=None):
        layout.restore(records)
        who = who or self.key
        wall, cpu, peak, code, output = runner.spawn(
            self.argv(runner, layout), layout.dir,
            os.path.join(layout.dir, who.replace(".", "-") + ".out"), who, self.env())
        if not self.accepts(code, output):
            sys.exit("%s failed in %s: exit %d, output %r" % (self.label, layout.dir, code, output))
        self.last_output = output
        return wall, cpu, peak


class Pelko(Program):
    key, label = "pelko", "pelko"

    def argv(self, runner, layout):
        return ["./pelko"]

    def accepts(self, code, output):
        return code == 0 and not output

    def check(self, runner, layout, records, output):
        check_pelko_result(layout, records)


class PlainLoop(Program):
    key, label = "plain", "plain loop"

    def argv(self, runner, layout):
        return [runner.tool("plain_loop"), layout.filebase, layout.dosdevices]

    def check(self, runner, layout, records, output):
        check_plain_counts(layout, records, output)


class LowerBound(Program):
    key, label = "lower", "lower bound"

    def argv(self, runner, layout):
        return [runner.tool("lower_bound"), layout.filebase,
                os.path.join(layout.dir, "stat-plan.txt")]

    def check(self, runner, layout, records, output):
        check_lower_stats(layout, records, output)


PELKO, PLAIN, LOWER = Pelko(), PlainLoop(), LowerBound()
LINUX = (PELKO, PLAIN, LOWER)
AGAINST_PLAIN = (("pelko", "plain"),)
AGAINST_BOTH = (("pelko", "plain"), ("pelko", "lower"))


class Entry:
    """One line of a measurement: a program over a layout, under a key."""

    def __init__(self, key, program, layout, label=None):
        self.key = key
        self.program = program
        self.layout = layout
        self.label = label or program.label


def alternate(runner, layout, reps, programs=LINUX, ratios=AGAINST_BOTH, records=None, label="",
              entries=None):
    """A checked first run of each program, then REPS rounds of all of them,
    the order turned by one each round. The programs run over LAYOUT, or
    ENTRIES name programs over layouts of their own. Returns medians and the
    ratios (top, bottom) asked for."""
    entries = entries or [Entry(p.key, p, layout) for p in programs]
    samples = {e.key: [] for e in entries}
    for e in entries:
        e.program.run(runner, e.layout, records, e.key)
        e.program.check(runner, e.layout, records, e.program.last_output)
    for rep in range(reps):
        k = rep % len(entries)
        for e in entries[k:] + entries[:k]:
            samples[e.key].append(e.program.run(runner, e.layout, records, e.key))
    summary = {"cpus": describe_cpus(runner.cpus), "rounds": reps, "label": label}
    for e in entries:
        runs = samples[e.key]
        summary[e.key] = {
            "wall": statistics.median(r[0] for r in runs),
            "cpu": statistics.median(r[1] for r in runs),
            "peak_kib": max(r[2] for r in runs),
            "walls": [round(r[0], 4) for r in runs],
        }
    for top, bottom in ratios:
        rounds = [a[0] / b[0] for a, b in zip(samples[top], samples[bottom])]
        summary["%s/%s" % (top, bottom)] = {
            "wall": summary[top]["wall"] / summary[bottom]["wall"],
            "cpu": summary[top]["cpu"] / max(summary[bottom]["cpu"], 1e-9),
            "rounds_median": statistics.median(rounds),
            "rounds_min": min(rounds), "rounds_max": max(rounds),
        }
    if runner.fs_reports:
        summary["slowfs"] = dict(runner.fs_reports)
    print_summary(summary, entries, ratios, runner.fs_reports)
    return summary


def print_summary(summary, entries, ratios, fs_reports):
    print("  %s; %s, %d rounds" % (summary["label"], summary["cpus"], summary["rounds"]),
          flush=True)
    for e in entries:
        r = summary[e.key]
        print("    %-18s %9.4f s (cpu %8.4f, %7d KiB)" % (e.label, r["wall"], r["cpu"],
                                                        r["peak_kib"])
              + ("   %s" % fs_reports[e.key] if e.key in fs_reports else ""))
    names = {e.key: e.label for e in entries}
    for top, bottom in ratios:
        r = summary["%s/%s" % (top, bottom)]
        print("    %s / %s %.3f (cpu %.3f; rounds %.3f, %.3f to %.3f)"
              % (names[top], names[bottom], r["wall"], r["cpu"], r["rounds_median"],
                 r["rounds_min"], r["rounds_max"]), flush=True)


def ratio(summary, top="pelko", bottom="plain"):
    return summary["%s/%s" % (top, bottom)]["wall"]


def verdict(ok, text):
    """Prints whether a target is met; ok None: reported, no target."""
    word = "REPORTED" if ok is None else "MET" if ok else "MISSED"
    print("  %s: %s" % (word, text), flush=True)
    return ok

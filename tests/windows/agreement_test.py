#!/usr/bin/env python3
"""The Linux build and the Windows build agree.

Lays out the same generated trees twice, one for each build, and runs the
Linux pelko and pelko.exe (under Wine) over them, each from its own folder
with its own settings file: the Linux one finds drive D: through its
dosdevices/d: link, the Windows one through the Wine prefix's own drive D:.
Every filebase byte, every line on standard output and the exit code must be
the same; the only allowed differences are the program's own folder in a
message and the line ends Windows writes (CR LF).

The trees hold every kind of record and every class of name: code page 437
letters in either case, names on the disk in UTF-8, in decomposed form and
as code page 437 bytes, look-alikes that are other names, wildcards over
them (drawn at random, with fixed seeds). Run as root, one case runs both
programs as another user, over a folder that can be entered but not listed.

  agreement_test.py <linux pelko> <pelko.exe> <folder of drive D:> <work folder>
"""
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import unicodedata

RECORD = 567


def record(name, path, size, info=b"", flags=0):
    """One filebase record: flags, the name, the size, the path, the text."""
    data = bytearray(RECORD)
    struct.pack_into("<H", data, 0, flags)
    data[2:2 + min(len(name), 13)] = name[:13]
    struct.pack_into("<i", data, 15, size)
    data[47:47 + min(len(path), 49)] = path[:49]
    data[96:96 + len(info)] = info
    return bytes(data)


class Link:
    """A symbolic link to target, for put."""

    def __init__(self, target):
        self.target = target


def put(root, relative, data):
    """Writes data at root/relative (text, or bytes for a name that is no UTF-8);
    a number there makes a sparse file of that size, a Link a link."""
    path = os.path.join(os.fsencode(root) if isinstance(relative, bytes) else root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, Link):
        os.symlink(data.target, path)
        return
    with open(path, "wb") as out:
        if isinstance(data, int):
            out.truncate(data)
        else:
            out.write(data)


SETTINGS = b"D:\\%s\\FILES.DAT\r\n%s\r\n%s\r\n%s\r\n%s\r\n"


def settings(case, search=b"Y", flag=b"Y", ext=b"ZIP", skip=b"Q", dirs=()):
    text = SETTINGS % (case.encode(), search, flag, ext, skip)
    return text + b"".join(d + b"\r\n" for d in dirs)


def walk_tree(case):
    """A tree with every kind of record; returns (files, filebase)."""
    top = case.encode()
    files = {}
    records = []
    base = "%s/files/" % case.lower()
    for i in range(40):  # present, every fifth recorded with a wrong size
        name = b"F%04d.ARJ" % i
        files[base + "f%04d.arj" % i] = b"x" * (100 + i)
        size = 100 + i if i % 5 else 99 + i
        records.append(record(name, b"D:\\" + top + b"\\FILES\\" + name, size, b"file %d" % i))
    records.append(record(b"GONE.ARJ", b"D:\\" + top + b"\\FILES\\GONE.ARJ", 5, b"missing"))
    files[base + "packed.zip"] = b"z" * 321  # under the other extension
    records.append(record(b"PACKED.ARJ", b"D:\\" + top + b"\\FILES\\PACKED.ARJ", 300))
    files["%s/incoming/moved.arj" % case.lower()] = b"m" * 77  # in a search folder
    records.append(record(b"MOVED.ARJ", b"D:\\" + top + b"\\FILES\\MOVED.ARJ", 77))
    files["%s/archive/both.zip" % case.lower()] = b"b" * 55  # both
    records.append(record(b"BOTH.ARJ", b"D:\\" + top + b"\\OLD\\BOTH.ARJ", 50))
    records.append(record(b"CD.ARJ", b"Q:\\CD\\CD.ARJ", 1))  # a skipped drive
    records.append(record(b"NODRIVE.ARJ", b"R:\\X\\NODRIVE.ARJ", 1))  # no such drive
    files[base + "sub/inner.txt"] = b"i"
    records.append(record(b"SUB", b"D:\\" + top + b"\\FILES\\SUB", 0))  # a folder
    files[base + ".hidden"] = b"h" * 9
    records.append(record(b".HIDDEN", b"D:\\" + top + b"\\FILES\\.HIDDEN", 9))
    files[base + "\u00e9t\u00e9.arj"] = b"e" * 12  # code page 437 82h is U+00E9
    records.append(record(b"\x82T\x82.ARJ", b"D:\\" + top + b"\\FILES\\\x82T\x82.ARJ", 10))
    files[base + "mixed.Txt"] = b"q" * 3  # letter case on the disk is not the record's
    records.append(record(b"MIXED.TXT", b"d:\\" + top.lower() + b"/files/MIXED.txt", 3))
    files[base + "wild/only.doc"] = b"w" * 8
    records.append(record(b"*.DOC", b"D:\\" + top + b"\\FILES\\WILD\\*.DOC", 1))
    records.append(record(b"PARENT.ARJ", b"D:\\" + top + b"\\FILES\\SUB\\..\\F0001.ARJ", 1))
    files[base + "huge.bin"] = (4 << 30) + 100  # recorded as the largest size, 2,147,483,647
    records.append(record(b"HUGE.BIN", b"D:\\" + top + b"\\FILES\\HUGE.BIN", 100))
    files[base + "large.bin"] = 3 << 30
    records.append(record(b"LARGE.BIN", b"D:\\" + top + b"\\FILES\\LARGE.BIN", 2147483647))
    for folder in (b"SUB\\", b"SUB\\.", b"SUB\\..", b"SUB/"):  # paths that name a folder
        records.append(record(b"SUB", b"D:\\" + top + b"\\FILES\\" + folder, 4))
    # Names the system keeps for devices, never files: not found, nor
    # repointed to under the other extension or in a search folder.
    for device in (b"CON.ARJ", b"NUL", b"AUX.TXT", b"COM1.ARJ", b"LPT1.ARJ", b"PRN .ARJ"):
        records.append(record(device, b"D:\\" + top + b"\\FILES\\" + device, 6))
    records.append(record(b"NUL", b"\\\\.\\NUL", 6))
    return files, b"".join(records)


# Code page 437 80h-FFh as Unicode, and the letters of the code page with
# their partner of the other case.
CP437 = bytes(range(0x80, 0x100)).decode("cp437")
PARTNERS = {"\u00e9": "\u00c9", "\u00e4": "\u00c4", "\u00e7": "\u00c7", "\u00f1": "\u00d1",
            "\u00fc": "\u00dc", "\u00e5": "\u00c5", "\u00e6": "\u00c6", "\u00f6": "\u00d6",
            "\u03c3": "\u03a3", "\u03c6": "\u03a6"}
PARTNERS.update({upper: lower for lower, upper in list(PARTNERS.items())})
# Letters without a partner in the code page, Greek ones too, and ASCII.
LETTERS = list(PARTNERS) + list("\u00e2\u00e0\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00f4\u00f2"
                                "\u00fb\u00f9\u00ff\u00e1\u00ed\u00f3\u00fa\u00df\u00b5\u03b1"
                                "\u0393\u03c0\u03c4\u0398\u03a9\u03b4\u03b5") + list("ABEKNOSZ019_")
# Code page 437 characters that only look like a letter: another name.
LOOK_ALIKES = {"\u00e9": "e\u00e8\u00eaE", "\u00e4": "a\u00e0\u00e2", "\u00df": "s",
               "\u00b5": "u", "\u00f1": "n", "\u00e7": "c", "\u03a9": "O", "\u00c5": "A"}
# ... and ones the code page does not have, for the disk.
FOREIGN_ALIKES = {"\u00e9": "\u00c8\u0117", "\u00b5": "\u03bc", "\u00e4": "\u01ce", "O": "\u039f"}


def other_case(c, rng):
    if c in PARTNERS and rng.random() < 0.5:
        return PARTNERS[c]
    return c.swapcase() if c.isascii() and rng.random() < 0.5 else c


def dos_bytes(text):
    """A DOS name's code page 437 bytes."""
    return bytes(ord(c) if ord(c) < 0x80 else 0x80 + CP437.index(c) for c in text)


def spelled_on_disk(text, how, rng):
    """The host bytes a DOS name (Unicode text) has on the disk."""
    text = "".join(other_case(c, rng) for c in text)
    if how == "bytes":
        return dos_bytes(text)
    if how == "decomposed":
        return unicodedata.normalize("NFD", text).encode()
    if how == "signs":
        return text.replace("\u00c5", "\u212b").replace("K", "\u212a").replace("\u03a9", "\u2126").encode()
    if how == "alike":
        for c in text:
            if c in FOREIGN_ALIKES:
                return text.replace(c, rng.choice(FOREIGN_ALIKES[c]), 1).encode()
        return text.encode()
    if how == "latin1":
        try:
            return text.encode("latin-1")
        except UnicodeEncodeError:
            return text.encode()
    return text.encode()


def names_tree(case, seed, folders=150):
    """Folders of names of every class, and records that look for them in
    other spellings, for other names that look alike, and by wildcards;
    returns (files, filebase). In each folder at most one name is not
    UTF-8: Wine lists such names alike (U+FFFD for each odd byte)."""
    rng = random.Random(seed)
    top = case.encode()
    files = {}
    records = []
    for number in range(folders):
        folder = b"%s/n%03d/" % (case.lower().encode(), number)
        dos_folder = b"D:\\" + top + b"\\N%03d\\" % number
        hows = ["utf8", "decomposed", "signs", "alike", rng.choice(["bytes", "latin1", "utf8"])]
        names = []
        for how in rng.sample(hows, rng.randint(1, len(hows))):
            while True:
                text = "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 6))) + ".TXT"
                if text.upper() not in (n.upper() for n in names):
                    break
            names.append(text)
            on_disk = spelled_on_disk(text, how, rng)
            if rng.random() < 0.2:  # a folder of that name, with a file in it
                files[folder + on_disk + b"/inner.txt"] = b"i" * rng.randint(0, 50)
                record_path = dos_folder + dos_bytes(text) + b"\\INNER.TXT"
            else:
                files[folder + on_disk] = b"f" * rng.randint(0, 50)
                record_path = dos_folder + dos_bytes(text)
            records.append(record(dos_bytes(text)[:12], record_path, 99))
        for text in names:  # look-alikes, wildcards and other spellings of the names
            letters = [i for i, c in enumerate(text) if c in LOOK_ALIKES]
            if letters:
                i = rng.choice(letters)
                alike = text[:i] + rng.choice(LOOK_ALIKES[text[i]]) + text[i + 1:]
                records.append(record(dos_bytes(alike)[:12], dos_folder + dos_bytes(alike), 7))
            stem = text[:-4]
            i = rng.randrange(len(stem))
            wild = rng.choice([stem[:i] + "?" + stem[i + 1:], stem[:i] + "*", stem + "?"]) + ".TXT"
            records.append(record(dos_bytes(wild)[:12], dos_folder + dos_bytes(wild), 5))
            spelled = "".join(other_case(c, rng) for c in text)
            records.append(record(dos_bytes(spelled)[:12], dos_folder + dos_bytes(spelled), 3))
    return files, b"".join(records)


def case_list():
    """(name, settings bytes or None, files, filebase bytes or None, how)."""
    cases = []
    dirs = (b"D:\\WALK\\INCOMING\\", b"D:\\WALK\\ARCHIVE\\")
    files, base = walk_tree("WALK")
    cases.append(("WALK", settings("WALK", dirs=dirs), files, base, None))
    files, base = walk_tree("KEEP")
    cases.append(("KEEP", settings("KEEP", search=b"N", flag=b"N"), files, base, None))
    files, base = walk_tree("NOEXT")
    cases.append(("NOEXT", settings("NOEXT", ext=b"NON", skip=b"",
                                    dirs=(b"D:\\NOEXT\\INCOMING\\", b"D:\\NOEXT\\ARCHIVE\\")),
                  files, base, None))
    files, base = walk_tree("SHORT")  # a cut-off record at the end
    cases.append(("SHORT", settings("SHORT"), files, base + b"\x01" * 100, None))
    for number, seed in enumerate((1, 2)):
        files, base = names_tree("NAMES%d" % number, seed)
        cases.append(("NAMES%d" % number, settings("NAMES%d" % number, search=b"N"), files, base,
                      None))
    cases.append(("EMPTYFB", settings("EMPTYFB"), {}, b"", None))
    files, base = walk_tree("BOM")  # a settings file saved with a byte order mark
    cases.append(("BOM", b"\xef\xbb\xbf" + settings("BOM"), files, base, None))
    # Each start-up message.
    cases.append(("NOCFG", None, {}, b"", None))
    cases.append(("EMPTYCFG", b"", {}, b"", None))
    cases.append(("CTRLZCFG", b"\x1aD:\\X\r\n", {}, b"", None))
    cases.append(("BADDIR", settings("BADDIR", dirs=(b"D:\\BADDIR\\IN",)), {}, b"", None))
    cases.append(("ESCDIR", settings("ESCDIR", dirs=(b"D:\\\x1b]2;X\x07\x1b[2J\x9b\x82",)), {}, b"",
                  None))
    cases.append(("ESCFB", b"D:\\\x1b[2J\x82\r\nY\r\nY\r\nZIP\r\nQ\r\n", {}, None, None))
    cases.append(("MANYDIRS", settings("MANYDIRS", dirs=[b"D:\\S%d\\" % i for i in range(201)]),
                  {}, b"", None))
    cases.append(("NOFB", settings("NOFB"), {}, None, None))
    cases.append(("ROFB", settings("ROFB"), {}, record(b"A", b"D:\\A", 1), "readonly"))
    cases.append(("DIRFB", settings("DIRFB"), {"dirfb/files.dat/inside": b""}, None, None))
    # A folder that can be entered but not listed (an upload drop folder):
    # only the exact spelling of a name can be found there; every other
    # spelling is undecided. Run as another user: root may list anything.
    drop = {"drop/files/exact.txt": b"e" * 5, "drop/files/Lower.txt": b"l" * 3,
            "drop/open/x.txt": b"x" * 2}
    drop_records = b"".join([
        record(b"exact.txt", b"D:\\DROP\\FILES\\exact.txt", 1),
        record(b"EXACT.TXT", b"D:\\DROP\\FILES\\EXACT.TXT", 1),
        record(b"LOWER.TXT", b"D:\\DROP\\FILES\\LOWER.TXT", 1),
        record(b"X.TXT", b"D:\\DROP\\OPEN\\X.TXT", 1),
        record(b"GONE.TXT", b"D:\\DROP\\OPEN\\GONE.TXT", 1)])
    cases.append(("DROP", settings("DROP", search=b"N"), drop, drop_records, "as-user"))
    # Links in a loop, as the file and as a folder on the way: neither there
    # nor missing (the records left as they are and reported, exit 2), where a
    # link to nothing is missing.
    loops = {"loops/files/f.txt": b"f" * 3, "loops/files/a": Link("b"), "loops/files/b": Link("a"),
             "loops/files/dangling": Link("nowhere"), "loops/files/sub1": Link("sub2"),
             "loops/files/sub2": Link("sub1")}
    loop_records = b"".join([
        record(b"A", b"D:\\LOOPS\\FILES\\A", 1),
        record(b"F.TXT", b"D:\\LOOPS\\FILES\\F.TXT", 1),
        record(b"DANGLING", b"D:\\LOOPS\\FILES\\DANGLING", 1),
        record(b"X.TXT", b"D:\\LOOPS\\FILES\\SUB1\\X.TXT", 1),
        record(b"b", b"D:\\LOOPS\\FILES\\b", 1)])
    cases.append(("LOOPS", settings("LOOPS", search=b"N"), loops, loop_records, None))
    cases.append(("CONFB", b"D:\\CON\r\nY\r\nY\r\nZIP\r\nQ\r\n", {}, None, None))
    cases.append(("NULFB", b"NUL\r\nY\r\nY\r\nZIP\r\nQ\r\n", {}, None, None))
    return cases


def lay_out(drive, folder, program, program_name, settings_name, case):
    name, settings_bytes, files, filebase, how = case
    shutil.rmtree(os.path.join(drive, name.lower()), ignore_errors=True)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(program, os.path.join(folder, program_name))
    if settings_bytes is not None:
        put(folder, settings_name, settings_bytes)
    for relative, data in files.items():
        put(drive, relative, data)
    fb = os.path.join(drive, name.lower(), "files.dat")
    if filebase is not None:
        put(drive, os.path.join(name.lower(), "files.dat"), filebase)
        if how == "readonly":
            os.chmod(fb, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    if how == "as-user":  # run as another user where this runs as root
        if os.geteuid() == 0:
            os.chown(fb, USER, USER)
        os.chmod(os.path.join(drive, name.lower(), "files"), 0o311)
    return fb


# The Linux build runs in the C locale, whose text is not UTF-8, as the
# Windows console's code page is not: the error lines of both are then plain
# ASCII. (Wine keeps the locale it has: it needs it for the names on disk.)
C_LOCALE = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE")}
C_LOCALE["LANG"] = "C"


# The user the "as-user" case runs as (nobody), with a Wine prefix of its own.
USER = 65534


def as_user(command):
    return ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups"] + command


class UserWine:
    """A Wine prefix and session of the user's own, drive D: mapped to the
    same folder as the test's own prefix; made when first needed."""

    def __init__(self, work, drive):
        self.home = os.path.join(work, "user")
        self.drive = drive
        self.env = None

    def environment(self):
        if self.env is None:
            shutil.rmtree(self.home, ignore_errors=True)
            os.makedirs(self.home)
            os.chown(self.home, USER, USER)
            self.env = dict(os.environ, HOME=self.home, WINEPREFIX=os.path.join(self.home, "prefix"))
            prefix = os.path.join(os.path.dirname(os.path.abspath(__file__)), "prefix.sh")
            subprocess.run(as_user(["bash", prefix, "start", "d=" + self.drive]), env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                           timeout=240)
        return self.env

    def stop(self):
        if self.env is not None:
            prefix = os.path.join(os.path.dirname(os.path.abspath(__file__)), "prefix.sh")
            subprocess.run(as_user(["bash", prefix, "stop"]), env=self.env, timeout=60)


def run(command, folder, env=None):
    done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=120, env=env)
    return done.returncode, done.stdout


def wine_folder(folder):
    return ("Z:" + folder.replace("/", "\\") + "\\").encode()


def main():
    linux_pelko, windows_pelko, windows_drive, work = sys.argv[1:5]
    for required in (linux_pelko, windows_pelko):
        if not os.path.exists(required):
            print("not built: %s" % required)
            return 1
    work = os.path.abspath(work)
    linux_drive = os.path.join(work, "linux-d")
    failures = 0
    user_wine = UserWine(work, windows_drive)
    can_switch_user = os.geteuid() == 0 and shutil.which("setpriv")
    cases = [c for c in case_list() if c[4] != "as-user" or can_switch_user]
    if len(cases) < len(case_list()):
        print("DROP left out: running as another user needs root and setpriv")
    for case in cases:
        name = case[0]
        lin = os.path.join(work, "linux", name)
        win = os.path.join(work, "windows", name)
        lin_fb = lay_out(linux_drive, lin, linux_pelko, "pelko", "pelko.cfg", case)
        os.makedirs(os.path.join(lin, "dosdevices"))
        os.symlink(linux_drive, os.path.join(lin, "dosdevices", "d:"))
        win_fb = lay_out(windows_drive, win, windows_pelko, "pelko.exe", "pelko.CFG", case)
        if case[4] == "as-user":
            lin_code, lin_out = run(as_user([os.path.join(lin, "pelko")]), lin, C_LOCALE)
            win_code, win_out = run(as_user(["wine", os.path.join(win, "pelko.exe")]), win,
                                    user_wine.environment())
        else:
            lin_code, lin_out = run([os.path.join(lin, "pelko")], lin, C_LOCALE)
            win_code, win_out = run(["wine", os.path.join(win, "pelko.exe")], win)
        lin_out = lin_out.replace((lin + "/").encode(), b"<own folder>")
        win_out = win_out.replace(b"\r\n", b"\n").replace(wine_folder(win), b"<own folder>")
        # The one text the builds give differently here: Windows' C library
        # has none for ELOOP (see README, "On Windows").
        if name == "LOOPS":
            win_out = win_out.replace(b": Unknown error\n",
                                      b": Too many levels of symbolic links\n")
        problems = []
        if lin_code != win_code:
            problems.append("exit code %d on Linux, %d on Windows" % (lin_code, win_code))
        if lin_out != win_out:
            problems.append("output differs:\n  Linux:   %r\n  Windows: %r" % (lin_out, win_out))
        read = lambda p: open(p, "rb").read() if os.path.isfile(p) else None
        lin_bytes, win_bytes = read(lin_fb), read(win_fb)
        if lin_bytes != win_bytes:
            lin_records = [(lin_bytes or b"")[i:i + RECORD] for i in range(0, len(lin_bytes or b""), RECORD)]
            win_records = [(win_bytes or b"")[i:i + RECORD] for i in range(0, len(win_bytes or b""), RECORD)]
            differing = [i for i in range(max(len(lin_records), len(win_records)))
                         if i >= len(lin_records) or i >= len(win_records)
                         or lin_records[i] != win_records[i]]
            first = differing[0]
            path = (lin_records[first] if first < len(lin_records) else win_records[first])[47:96]
            problems.append("filebases differ in %d of %d records (the first: record %d, path %r)"
                            % (len(differing), max(len(lin_records), len(win_records)), first,
                               path.split(b"\0")[0]))
        changed = case[3] is not None and lin_bytes != case[3]
        found = flagged = 0
        if changed and len(lin_bytes) == len(case[3]):
            for at in range(0, len(lin_bytes) - RECORD + 1, RECORD):
                flagged += lin_bytes[at] & 1 and not case[3][at] & 1
                found += lin_bytes[at + 15:at + 19] != case[3][at + 15:at + 19]
        print("%-9s exit %d, %d output bytes, filebase %s (%d resized, %d flagged): %s"
              % (name, lin_code, len(lin_out), "rewritten" if changed else "as it was", found,
                 flagged, "agree" if not problems else "DIFFER"))
        for problem in problems:
            print("  " + problem)
        failures += bool(problems)
    user_wine.stop()
    print("%d of %d cases differ" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

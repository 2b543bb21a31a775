#!/usr/bin/env python3
"""The Linux build and the Windows build agree.

Lays out the same generated trees twice, one for each build, and runs the
Linux pelko and pelko.exe (under Wine) over them, each from its own folder
with its own settings file: the Linux one finds drive D: through its
dosdevices/d: link, the Windows one through the Wine prefix's own drive D:.
Every filebase byte, every line on standard output and the exit code must be
the same; the only allowed differences are the program's own folder in a
message and the line ends Windows writes (CR LF).

  agreement_test.py <linux pelko> <pelko.exe> <folder of drive D:> <work folder>
"""
import os
import shutil
import stat
import struct
import subprocess
import sys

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


def put(root, relative, data):
    """Writes data at root/relative; a number there makes a sparse file of that size."""
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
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
    return fb


# The Linux build runs in the C locale, whose text is not UTF-8, as the
# Windows console's code page is not: the error lines of both are then plain
# ASCII. (Wine keeps the locale it has: it needs it for the names on disk.)
C_LOCALE = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE")}
C_LOCALE["LANG"] = "C"


def run(command, folder, env=None):
    done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60, env=env)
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
    for case in case_list():
        name = case[0]
        lin = os.path.join(work, "linux", name)
        win = os.path.join(work, "windows", name)
        lin_fb = lay_out(linux_drive, lin, linux_pelko, "pelko", "pelko.cfg", case)
        os.makedirs(os.path.join(lin, "dosdevices"))
        os.symlink(linux_drive, os.path.join(lin, "dosdevices", "d:"))
        win_fb = lay_out(windows_drive, win, windows_pelko, "pelko.exe", "pelko.CFG", case)
        lin_code, lin_out = run([os.path.join(lin, "pelko")], lin, C_LOCALE)
        win_code, win_out = run(["wine", os.path.join(win, "pelko.exe")], win)
        lin_out = lin_out.replace((lin + "/").encode(), b"<own folder>")
        win_out = win_out.replace(b"\r\n", b"\n").replace(wine_folder(win), b"<own folder>")
        problems = []
        if lin_code != win_code:
            problems.append("exit code %d on Linux, %d on Windows" % (lin_code, win_code))
        if lin_out != win_out:
            problems.append("output differs:\n  Linux:   %r\n  Windows: %r" % (lin_out, win_out))
        read = lambda p: open(p, "rb").read() if os.path.isfile(p) else None
        lin_bytes, win_bytes = read(lin_fb), read(win_fb)
        if lin_bytes != win_bytes:
            at = next((i for i in range(min(len(lin_bytes or b""), len(win_bytes or b"")))
                       if lin_bytes[i] != win_bytes[i]), None)
            problems.append("filebases differ (first at byte %s of record %s)"
                            % (at, None if at is None else at // RECORD))
        changed = case[3] is not None and lin_bytes != case[3]
        print("%-9s exit %d, %d output bytes, filebase %s: %s"
              % (name, lin_code, len(lin_out), "rewritten" if changed else "as it was",
                 "agree" if not problems else "DIFFER"))
        for problem in problems:
            print("  " + problem)
        failures += bool(problems)
    print("%d of %d cases differ" % (failures, len(case_list())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

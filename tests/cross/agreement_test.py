#!/usr/bin/env python3
"""A build for another processor agrees with the native build.

Runs the native pelko and the other processor's pelko (under qemu-user) over
the same generated trees as the Windows agreement test, and over a few more
that put every byte of the size field and bytes above 127 in names to work,
each program from its own folder with its own settings file and its own
dosdevices/d: link. Every filebase byte, every line on standard output and
the exit code must be the same; only the program's own folder in a message
may differ.

  agreement_test.py <native pelko> <other pelko> <work folder> <emulator command...>
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
import agreement_test as windows  # noqa: E402  (the cases both agreement tests share)

record, settings = windows.record, windows.settings


class Sparse(bytes):
    """A file of the given size that holds no data (a hole), for sizes past 2 GiB."""

    def __new__(cls, size):
        made = super().__new__(cls, b"")
        made.size = size
        return made


def size_cases():
    """Sizes with every byte of the field set, sizes past 2 GiB, and flag and name bytes above 127."""
    top = b"D:\\SIZES\\"
    files = {}
    records = []
    for name, size, recorded in ((b"THREE.BIN", 0x012345, 0x010203),
                                 (b"FOUR.BIN", 0x01020304, 0x04030201),
                                 (b"NEGATIVE.BIN", 10, -5),
                                 (b"LIMIT.BIN", 0x7FFFFFFF, 0),
                                 (b"PAST.BIN", 0x80000005, 0x7FFFFFFF),
                                 (b"HUGE.BIN", 0x1_0000_0010, 16)):
        files["sizes/" + name.decode().lower()] = Sparse(size)
        records.append(record(name, top + name, recorded))
    # Flag bits other than bit 0 stay; the byte after the flags is never touched.
    flagged = bytearray(record(b"GONE.BIN", top + b"GONE.BIN", 1, b"\xfe\xff info", flags=0xFE))
    flagged[1] = 0xA5
    records.append(bytes(flagged))
    # Code page 437 letters with case partners: the record in capitals, the
    # disk in small letters (A-umlaut 8Eh/84h, O-umlaut 99h/94h, E-acute 90h/82h).
    files["sizes/\u00e4\u00f6\u00e9.txt"] = b"u" * 6
    records.append(record(b"\x8e\x99\x90.TXT", top + b"\x8e\x99\x90.TXT", 1))
    files["sizes/moved/\u00e7a.arj"] = b"c" * 7  # C-cedilla 80h/87h, found by the search
    records.append(record(b"\x80A.ARJ", top + b"\x80A.ARJ", 7))
    return files, b"".join(records)


def case_list():
    files, base = size_cases()
    return windows.case_list() + [
        ("SIZES", settings("SIZES", dirs=(b"D:\\SIZES\\MOVED\\",)), files, base, None),
        ("HIGHCFG", settings("HIGHCFG", skip=b"\x84Q", dirs=(b"D:\\HIGHCFG\\\x8e\\",)),
         {"highcfg/\u00e4/x.txt": b"x"}, record(b"X.TXT", b"D:\\HIGHCFG\\OLD\\X.TXT", 1), None),
    ]


def lay_out(drive, folder, program, case):
    filebase = windows.lay_out(drive, folder, program, "pelko", "pelko.cfg", case)
    for relative, data in case[2].items():
        if isinstance(data, Sparse):
            os.truncate(os.path.join(drive, relative), data.size)
    os.makedirs(os.path.join(folder, "dosdevices"))
    os.symlink(drive, os.path.join(folder, "dosdevices", "d:"))
    return filebase


def main():
    native, other, work = sys.argv[1:4]
    emulator = sys.argv[4:]
    for required in (native, other):
        if not os.path.exists(required):
            print("not built: %s" % required)
            return 1
    work = os.path.abspath(work)
    failures = 0
    cases = case_list()
    for case in cases:
        name = case[0]
        runs = {}
        for side, program, command in (("native", native, []), ("other", other, emulator)):
            folder = os.path.join(work, side, name)
            filebase = lay_out(os.path.join(work, side + "-d"), folder, program, case)
            code, out = windows.run(command + [os.path.join(folder, "pelko")], folder)
            out = out.replace((folder + "/").encode(), b"<own folder>")
            data = open(filebase, "rb").read() if os.path.isfile(filebase) else None
            runs[side] = (code, out, data)
        (code, out, data), (other_code, other_out, other_data) = runs["native"], runs["other"]
        problems = []
        if code != other_code:
            problems.append("exit code %d native, %d here" % (code, other_code))
        if out != other_out:
            problems.append("output differs:\n  native: %r\n  here:   %r" % (out, other_out))
        if data != other_data:
            at = next((i for i in range(min(len(data or b""), len(other_data or b"")))
                       if data[i] != other_data[i]), None)
            problems.append("filebases differ (first at byte %s of record %s)"
                            % (at, None if at is None else at // windows.RECORD))
        changed = case[3] is not None and data != case[3]
        print("%-9s exit %d, %d output bytes, filebase %s: %s"
              % (name, code, len(out), "rewritten" if changed else "as it was",
                 "agree" if not problems else "DIFFER"))
        for problem in problems:
            print("  " + problem)
        failures += bool(problems)
    print("%d of %d cases differ" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

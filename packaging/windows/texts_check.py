#!/usr/bin/env python3
"""The texts of the Windows zip are for Windows users.

Each of PELKO.CFG, README.txt, MANUAL.txt and LICENSE.txt (the CR LF copies a
build makes of the sources) is plain printable ASCII with CR LF line ends
only, its last line ended, no line past 80 columns. The manual covers what a
Windows user needs (the settings file beside the exe, drive letters, the
console, Ctrl-C and Ctrl-Break, exit codes, how the Windows build differs)
and speaks of nothing that exists only on Linux (signals, job control, links,
Unix paths).

  texts_check.py <folder of the CR LF copies>
"""
import os
import re
import sys

MANUAL_NEEDS = ["THE SETTINGS FILE", "DRIVES AND PATHS", "THE CONSOLE", "KEYS",
                "EXIT CODES AND MESSAGES", "HOW THE WINDOWS PROGRAM DIFFERS FROM THE LINUX ONE",
                "C:\\PELKO\\PELKO.EXE reads C:\\PELKO\\PELKO.CFG", "Ctrl-C and Ctrl-Break",
                "\\\\?\\C:\\", "Drive letters are the system's own", "schtasks", "LICENSE.txt",
                "PELKO.CFG", "README.txt", "MANUAL.txt", "pelko.exe"]
LINUX_ONLY = [r"\bSIG[A-Z]+\b", r"\bfg\b", r"\bbg\b", r"\bln -s\b", r"(^|[\s(])/(opt|usr|srv|etc|dev|mnt|tmp)/",
              r"dosdevices/", r"\bstty\b", r"\btput\b", r"\bcp /", r"\bkill\b", r"\bcron\b",
              r"\bsystemd\b"]


def problems_of(path):
    data = open(path, "rb").read()
    found = []
    if not data.endswith(b"\r\n"):
        found.append("its last line has no CR LF")
    if re.search(rb"\r(?!\n)|(?<!\r)\n", data):
        found.append("a line end that is not CR LF")
    if re.search(rb"[^\x20-\x7e\r\n]", data):
        found.append("a byte that is not printable ASCII, CR or LF")
    text = data.decode("ascii", "replace").replace("\r\n", "\n")
    long_lines = [n + 1 for n, line in enumerate(text.split("\n")) if len(line) > 80]
    if long_lines:
        found.append("lines longer than 80 columns: %s" % long_lines)
    if os.path.basename(path) == "MANUAL.txt":
        found += ["no %r" % needed for needed in MANUAL_NEEDS if needed not in text]
        for pattern in LINUX_ONLY:
            for match in re.finditer(pattern, text, re.MULTILINE):
                line = text.count("\n", 0, match.start()) + 1
                found.append("line %d speaks of %r, which Windows does not have" % (line, match.group()))
    return found


def main():
    folder = sys.argv[1]
    failed = False
    for name in ("PELKO.CFG", "README.txt", "MANUAL.txt", "LICENSE.txt"):
        path = os.path.join(folder, name)
        problems = problems_of(path) if os.path.isfile(path) else ["it is missing"]
        print("%s: %s" % (name, "; ".join(problems) or "plain ASCII with CR LF"))
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

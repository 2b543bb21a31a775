#!/usr/bin/env python3
"""The Windows zip, made from a Windows build with cpack, as a Windows user gets it.

It holds one folder pelko-<version>-win64 with exactly pelko.exe, PELKO.CFG,
README.txt, MANUAL.txt and LICENSE.txt; the texts are the build's CR LF
copies (whose contents the Linux tests check); pelko.exe is a Windows program
whose manifest declares long-path awareness and no elevation. Unpacked, its
pelko.exe runs under Wine from its folder with the sample settings over a
small collection on drive C:, and again from a folder whose path is over 300
characters long.

  check.py <cpack> <build folder> <version> <folder of the CR LF texts> <work folder>
"""
import os
import shutil
import struct
import subprocess
import sys
import zipfile

TEXTS = ("PELKO.CFG", "README.txt", "MANUAL.txt", "LICENSE.txt")
MANIFEST_NEEDS = (b'<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">'
                  b'true</longPathAware>',
                  b'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>')
RECORD = 567


def record(name, path, size):
    data = bytearray(RECORD)
    data[2:2 + len(name)] = name
    struct.pack_into("<i", data, 15, size)
    data[47:47 + len(path)] = path
    return bytes(data)


def lay_out_collection(drive_c):
    """What the sample settings name: C:\\PELKO\\FILES.DAT, C:\\INCOMING\\ searched."""
    for folder in ("pelko", "files", "incoming"):
        shutil.rmtree(os.path.join(drive_c, folder), ignore_errors=True)
    files = {"files/games/doom.zip": 500, "files/pkzip.exe": 2345, "files/readme.txt": 10,
             "incoming/tetris.arj": 77}
    for relative, size in files.items():
        os.makedirs(os.path.dirname(os.path.join(drive_c, relative)), exist_ok=True)
        with open(os.path.join(drive_c, relative), "wb") as out:
            out.write(b"x" * size)
    os.makedirs(os.path.join(drive_c, "pelko"))
    with open(os.path.join(drive_c, "pelko", "files.dat"), "wb") as out:
        out.write(record(b"DOOM.ARJ", b"C:\\FILES\\GAMES\\DOOM.ARJ", 500)  # under ZIP
                  + record(b"PKZIP.EXE", b"C:\\FILES\\PKZIP.EXE", 1000)  # grown
                  + record(b"README.TXT", b"C:\\FILES\\README.TXT", 10)  # as recorded
                  + record(b"TETRIS.ARJ", b"C:\\FILES\\TETRIS.ARJ", 77)  # in C:\INCOMING\
                  + record(b"GONE.TXT", b"C:\\FILES\\GONE.TXT", 5))  # gone: flagged
    return os.path.join(drive_c, "pelko", "files.dat")


def expected_filebase():
    flagged = bytearray(record(b"GONE.TXT", b"C:\\FILES\\GONE.TXT", 5))
    flagged[0] = 1
    return (record(b"DOOM.ZIP", b"C:\\FILES\\GAMES\\DOOM.ZIP", 500)
            + record(b"PKZIP.EXE", b"C:\\FILES\\PKZIP.EXE", 2345)
            + record(b"README.TXT", b"C:\\FILES\\README.TXT", 10)
            + record(b"TETRIS.ARJ", b"C:\\INCOMING\\TETRIS.ARJ", 77) + bytes(flagged))


def main():
    cpack, build, version, texts, work = sys.argv[1:6]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    made = subprocess.run([cpack, "-G", "ZIP", "-B", work, "--config",
                           os.path.join(build, "CPackConfig.cmake")],
                          cwd=build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if made.returncode != 0:
        print(made.stdout.decode(errors="replace"))
        return 1
    top = "pelko-%s-win64" % version
    problems = []
    with zipfile.ZipFile(os.path.join(work, top + ".zip")) as archive:
        held = sorted(name for name in archive.namelist() if not name.endswith("/"))
        wanted = sorted("%s/%s" % (top, name) for name in TEXTS + ("pelko.exe",))
        if held != wanted:
            problems.append("the zip holds %s, not %s" % (held, wanted))
        archive.extractall(os.path.join(work, "unpacked"))
    folder = os.path.join(work, "unpacked", top)
    for name in TEXTS:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or open(path, "rb").read() != open(os.path.join(texts, name), "rb").read():
            problems.append("%s is not the build's CR LF copy" % name)
    program = open(os.path.join(folder, "pelko.exe"), "rb").read()
    if not program.startswith(b"MZ"):
        problems.append("pelko.exe is not a Windows program")
    problems += ["pelko.exe's manifest has no %s" % needed.decode()
                 for needed in MANIFEST_NEEDS if needed not in program]

    # Run from its own folder, then from one deep enough to need long paths.
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    deep = os.path.join(work, "a" * 99, "b" * 99, "c" * 99, top)
    shutil.copytree(folder, deep)
    for where in (folder, deep):
        filebase = lay_out_collection(drive_c)
        done = subprocess.run(["wine", os.path.join(where, "pelko.exe")], cwd=where,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120)
        after = open(filebase, "rb").read()
        windows_path = len("Z:" + where) + len("\\PELKO.CFG")
        if done.returncode != 0 or done.stdout != b"" or after != expected_filebase():
            problems.append("pelko.exe in a folder of %d characters: exit %d, output %r, filebase %s"
                            % (len(where), done.returncode, done.stdout,
                               "as expected" if after == expected_filebase() else "not as expected"))
        print("pelko.exe run with the sample settings, its settings file's path %d characters long"
              % windows_path)
    for folder_name in ("pelko", "files", "incoming"):
        shutil.rmtree(os.path.join(drive_c, folder_name), ignore_errors=True)
    for problem in problems:
        print(problem)
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

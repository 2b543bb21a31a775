#!/usr/bin/env python3
"""Lays out a synthetic Pelko installation for the benchmarks.

The folder it makes is what a user has:

  OUT/pelko                  a copy of the program
  OUT/pelko.cfg              its settings file
  OUT/dosdevices/c: -> OUT/drive   (or another letter: --drive)
  OUT/drive/pelko/files.dat  the filebase, C:\\PELKO\\FILES.DAT
  OUT/drive/files/dNNNN/     D folders of F files each, lower-case names (the
                             first one can be made bigger: --big-folder)
  OUT/drive/search/sNNN/     the search folders named in the settings file, each
                             with some other files of its own

and beside it, for the benchmark only:

  OUT/filebase.orig          the filebase as made, to put back before each run
  OUT/stat-plan.txt          the host paths Pelko has to stat, record by record
  OUT/layout.json            the parameters and what a run must find

Record paths are upper case (C:\\FILES\\D0001\\F0000001.ARJ), names on disk
lower case (files/d0001/f0000001.arj). Chosen shares of the files are left
out (missing), recorded with a wrong size (resized), or put somewhere the
relocation search finds them: in a search folder under their own name
(moved-dir), in their own folder under the alternative extension (moved-ext),
or in a search folder under the alternative extension (moved-both).

Record r describes file r (modulo the number of files), so the records go
through the folders in order; with --order alternate the records take turns
between the first folder and the others (one record in the first folder, the
next in the next of the other folders, round and round).

The stat plan has, for every record, the paths of the stat calls the walk
cannot avoid: two for a present file (the probe that finds it and the probe
that takes its size); for a missing file one for the probe of its recorded
path and, with the search on, one per candidate the search probes, in its
order, until the first hit, plus the size probe of the file found.

Plan format (text):
  pelko-stat-plan 1
  prefix <host folder all paths start in>
  dirs <count>
  <one folder per line, relative to prefix, ending in />
  records <count>
  <one line per record: entries separated by blanks>
An entry is "<dir>:<name>" (stat prefix + dir + name) or
"<first>-<last>:<name>" (the same name in dirs first..last, in order).
"""

import argparse
import json
import os
import random
import shutil
import struct
import sys

RECORD_SIZE = 567
MAX_FILE_PATH = 48


def make_record(name, path, size, info):
    record = bytearray(RECORD_SIZE)
    nb = name.encode("ascii")
    record[2:2 + len(nb)] = nb
    struct.pack_into("<i", record, 15, size)
    pb = path.encode("ascii")
    assert len(pb) <= MAX_FILE_PATH, path
    record[47:47 + len(pb)] = pb
    ib = info.encode("ascii")
    record[96:96 + len(ib)] = ib
    return bytes(record)


def make_file(path, size):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.ftruncate(fd, size)  # sparse: the size is what counts, not the bytes
    finally:
        os.close(fd)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="folder to lay out (made; must not exist)")
    ap.add_argument("--pelko", required=True, help="the program to copy in")
    ap.add_argument("--records", type=int, required=True)
    ap.add_argument("--dirs", type=int, required=True, help="folders holding the files")
    ap.add_argument("--files", type=int, required=True, help="files per folder")
    ap.add_argument("--big-folder", type=int, default=0,
                    help="files in the first folder, in place of --files")
    ap.add_argument("--order", choices=("sequence", "alternate"), default="sequence",
                    help="records in file order, or taking turns between the first folder "
                         "and the others")
    ap.add_argument("--drive", default="c", help="the drive letter the records name")
    ap.add_argument("--missing", type=float, default=0.0, help="percent of files left out")
    ap.add_argument("--missing-count", type=int, default=0,
                    help="this many files left out, all of them recorded (in place of --missing)")
    ap.add_argument("--resized", type=float, default=0.0,
                    help="percent of records whose size is wrong")
    ap.add_argument("--moved-dir", type=float, default=0.0,
                    help="percent of files moved to a search folder")
    ap.add_argument("--moved-ext", type=float, default=0.0,
                    help="percent of files renamed to the alternative extension")
    ap.add_argument("--moved-both", type=float, default=0.0,
                    help="percent of files moved to a search folder and renamed")
    ap.add_argument("--search", action="store_true", help="relocation search on")
    ap.add_argument("--search-dirs", type=int, default=0, help="search folders in the settings")
    ap.add_argument("--search-files", type=int, default=0,
                    help="other files in each search folder, never asked for")
    ap.add_argument("--alt-ext", default="NON", help="alternative extension, NON for none")
    ap.add_argument("--flag-missing", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    if args.search_dirs > 200:
        sys.exit("at most 200 search folders")
    if args.dirs > 100000 or args.search_dirs > 1000:
        sys.exit("folder numbers must fit their names")
    if len(args.drive) != 1 or not args.drive.isalpha():
        sys.exit("a drive is one letter")
    if args.order == "alternate" and (args.dirs < 2 or args.files < 1):
        sys.exit("taking turns needs a second folder with files")
    first_files = args.big_folder or args.files
    total_files = first_files + (args.dirs - 1) * args.files if args.dirs else 0
    if total_files >= 10 ** 7:
        sys.exit("file numbers must fit an 8-character name")
    if args.records > 0 and total_files == 0:
        sys.exit("records need files")

    out = os.path.abspath(args.out)
    os.makedirs(out)
    drive = os.path.join(out, "drive")
    os.makedirs(os.path.join(drive, "pelko"))
    os.makedirs(os.path.join(out, "dosdevices"))
    letter = args.drive.lower()
    os.symlink(drive, os.path.join(out, "dosdevices", letter + ":"))
    shutil.copy2(args.pelko, os.path.join(out, "pelko"))

    alt = args.alt_ext.upper()
    alt_on = alt[:3] != "NON"
    search_on = args.search

    # Host folders, relative to OUT/dosdevices/; the plan names them by index.
    # Four digits, five beyond 10,000 folders.
    dir_digits = max(4, len(str(max(args.dirs - 1, 0))))
    dirs = ["%s:/files/d%0*d/" % (letter, dir_digits, d) for d in range(args.dirs)]
    search_base = len(dirs)
    dirs += ["%s:/search/s%03d/" % (letter, s) for s in range(args.search_dirs)]
    for d in dirs:
        os.makedirs(os.path.join(out, "dosdevices", d))
    for n in range(args.search_dirs):
        for k in range(args.search_files):
            make_file(os.path.join(out, "dosdevices", dirs[search_base + n], "x%03d%04d.dat" % (n, k)),
                      1000 + k)
    top = letter.upper()
    search_dos = ["%s:\\SEARCH\\S%03d\\" % (top, s) for s in range(args.search_dirs)]

    with open(os.path.join(out, "pelko.cfg"), "w", newline="\r\n") as cfg:
        cfg.write("%s:\\PELKO\\FILES.DAT\n" % top)
        cfg.write(("Y" if search_on else "N") + "\n")
        cfg.write(("Y" if args.flag_missing else "N") + "\n")
        cfg.write(alt + "\n")
        cfg.write("\n")
        for s in search_dos:
            cfg.write(s + "\n")

    rng = random.Random(args.seed)

    def pick(percent, pool):
        count = int(round(len(pool) * percent / 100.0))
        chosen = rng.sample(pool, count)
        chosen_set = set(chosen)
        pool[:] = [i for i in pool if i not in chosen_set]
        return chosen_set

    # Where each file is: kind per file number.
    pool = list(range(total_files))
    if args.missing_count:
        recorded = min(args.records, total_files)
        if args.missing_count > recorded:
            sys.exit("more missing files than recorded files")
        missing = set(rng.sample(range(recorded), args.missing_count))
        pool = [i for i in pool if i not in missing]
    else:
        missing = pick(args.missing, pool)
    moved_dir = pick(args.moved_dir, pool)
    moved_ext = pick(args.moved_ext, pool)
    moved_both = pick(args.moved_both, pool)
    if (moved_dir or moved_both) and args.search_dirs == 0:
        sys.exit("moving files to search folders needs search folders")
    if moved_ext or moved_both:
        if not alt_on:
            sys.exit("renamed files need an alternative extension")

    def actual_size(f):
        return 100 + (f * 7919) % 100000

    def base_name(f):
        return "f%07d" % f

    def folder_of(f):
        return 0 if f < first_files else 1 + (f - first_files) // args.files

    small_dirs = args.dirs - 1

    def file_of(r):
        if args.order == "sequence":
            return r % total_files
        turn = r // 2
        if r % 2 == 0:
            return turn % first_files
        # The next of the other folders each time, the files in each in turn.
        return first_files + (turn % small_dirs) * args.files + (turn // small_dirs) % args.files

    for f in range(total_files):
        d = folder_of(f)
        name = base_name(f)
        size = actual_size(f)
        if f in missing:
            continue
        if f in moved_dir:
            folder = dirs[search_base + f % args.search_dirs]
            host = name + ".arj"
        elif f in moved_ext:
            folder = dirs[d]
            host = name + "." + alt.lower()
        elif f in moved_both:
            folder = dirs[search_base + f % args.search_dirs]
            host = name + "." + alt.lower()
        else:
            folder = dirs[d]
            host = name + ".arj"
        make_file(os.path.join(out, "dosdevices", folder, host), size)

    # Records: record r describes file r % total_files; a chosen share of the
    # records carries a wrong size.
    resized_records = set()
    if args.records:
        count = int(round(args.records * args.resized / 100.0))
        resized_records = set(rng.sample(range(args.records), count))

    counts = {"present": 0, "resized": 0, "missing": 0, "relocated": 0, "stats": 0,
              "rewritten": 0}
    plan_path = os.path.join(out, "stat-plan.txt")
    fb_path = os.path.join(drive, "pelko", "files.dat")
    with open(fb_path, "wb") as fb, open(plan_path, "w") as plan:
        plan.write("pelko-stat-plan 1\n")
        plan.write("prefix %s/\n" % os.path.join(out, "dosdevices"))
        plan.write("dirs %d\n" % len(dirs))
        for d in dirs:
            plan.write(d + "\n")
        plan.write("records %d\n" % args.records)
        chunk = []
        for r in range(args.records):
            f = file_of(r)
            d = folder_of(f)
            name = base_name(f)
            dos_name = name.upper() + ".ARJ"
            dos_path = "%s:\\FILES\\D%0*d\\%s" % (top, dir_digits, d, dos_name)
            size = actual_size(f)
            recorded = size + 1 if r in resized_records else size
            chunk.append(make_record(dos_name, dos_path, recorded, "bench record %d" % r))

            own = "%d:%s.arj" % (d, name)
            entries = [own]
            found_at = None  # plan entry of the file found
            changed = False
            if f not in missing and f not in moved_dir and f not in moved_ext \
                    and f not in moved_both:
                found_at = own
            elif search_on:
                # Stage 1: alternative extension in the record's own folder.
                alt_name = "%s.%s" % (name, alt.lower())
                alt_path = "%s:\\FILES\\D%0*d\\%s.%s" % (top, dir_digits, d, name.upper(), alt)
                if alt_on and len(alt_path) <= MAX_FILE_PATH:
                    entries.append("%d:%s" % (d, alt_name))
                    if f in moved_ext:
                        found_at = entries[-1]
                # Stage 2: own name in each search folder; stage 3: the
                # alternative name in each search folder. Each stops at a hit.
                stages = [(dos_name, name + ".arj", f in moved_dir)]
                if alt_on:
                    stages.append(("%s.%s" % (name.upper(), alt), alt_name, f in moved_both))
                for dos_candidate, host_candidate, here in stages:
                    if found_at is not None or not search_dos:
                        break
                    assert all(len(s + dos_candidate) <= MAX_FILE_PATH for s in search_dos)
                    last = (f % args.search_dirs) if here else args.search_dirs - 1
                    first_dir, last_dir = search_base, search_base + last
                    if first_dir == last_dir:
                        entries.append("%d:%s" % (first_dir, host_candidate))
                    else:
                        entries.append("%d-%d:%s" % (first_dir, last_dir, host_candidate))
                    if here:
                        found_at = "%d:%s" % (last_dir, host_candidate)
                if found_at is not None:
                    counts["relocated"] += 1
                    changed = True
            if found_at is not None:
                entries.append(found_at)  # the probe that takes the size
                counts["present"] += 1
                if recorded != size:
                    counts["resized"] += 1
                    changed = True
            else:
                counts["missing"] += 1
                if args.flag_missing:
                    changed = True
            if changed:
                counts["rewritten"] += 1
            for e in entries:
                if "-" in e.split(":")[0]:
                    a, b = e.split(":")[0].split("-")
                    counts["stats"] += int(b) - int(a) + 1
                else:
                    counts["stats"] += 1
            plan.write(" ".join(entries) + "\n")
            if len(chunk) >= 4096:
                fb.write(b"".join(chunk))
                chunk = []
        fb.write(b"".join(chunk))
    shutil.copyfile(fb_path, os.path.join(out, "filebase.orig"))

    # Every host folder Pelko can come to list: its own (for the settings
    # file), the drive map, the drive's root, pelko/, files/, search/ and the
    # folders made above.
    folders = 4 + (1 if args.dirs else 0) + (1 if args.search_dirs else 0) + len(dirs)
    layout = {
        "records": args.records, "dirs": args.dirs, "files": args.files,
        "big_folder": args.big_folder, "order": args.order, "drive": letter,
        "missing_pct": args.missing, "resized_pct": args.resized,
        "moved_dir_pct": args.moved_dir, "moved_ext_pct": args.moved_ext,
        "moved_both_pct": args.moved_both, "search": search_on,
        "search_dirs": args.search_dirs, "search_files": args.search_files, "alt_ext": alt,
        "flag_missing": args.flag_missing,
        "folders": folders, "expect": counts,
    }
    with open(os.path.join(out, "layout.json"), "w") as j:
        json.dump(layout, j, indent=1)
    print(json.dumps(layout))


if __name__ == "__main__":
    main()

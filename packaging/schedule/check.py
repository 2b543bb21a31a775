#!/usr/bin/env python3
"""The nightly run as the examples set it up, with no terminal.

Lays out the sample collection, then runs the command line of pelko@.service
(its WorkingDirectory and ExecStart, with the instance's folder for %f) and
the cron line of pelko.cron (with the collection's folder for /srv/bbs/files,
through /bin/sh as cron runs it) as systemd and cron start them: in a session
of their own with no controlling terminal, standard input empty. A good
collection ends with exit code 0, no output and the filebase brought up to
date; a collection whose filebase is gone ends with exit code 1 and the
"Pelko error - " line for the service, and the cron line adds the exit code
to what cron mails.

  check.py <make_sample> <pelko> <pelko@.service> <pelko.cron> <work folder>
"""
import os
import shutil
import subprocess
import sys

FILEBASE_GONE = b"Pelko error - unable to open filebase C:\\PELKO\\FILES.DAT\n"


def service_command(unit, folder):
    """The [Service] section's WorkingDirectory and ExecStart, %f put in."""
    keys = {}
    section = None
    for line in open(unit, encoding="ascii"):
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    for key in ("WorkingDirectory", "ExecStart"):
        if "%" in keys[key].replace("%f", ""):
            raise SystemExit("%s=%s uses a specifier this test does not fill in" % (key, keys[key]))
    if keys.get("StandardInput") != "null":
        raise SystemExit("the service does not run with standard input empty")
    return keys["WorkingDirectory"].replace("%f", folder), [keys["ExecStart"].replace("%f", folder)]


def cron_command(table, folder):
    """The command of the table's one job line (minute hour day month weekday user command)."""
    jobs = [line for line in open(table, encoding="ascii")
            if line.strip() and not line.startswith("#") and "=" not in line.split()[0]]
    if len(jobs) != 1:
        raise SystemExit("%s has %d job lines, not one" % (table, len(jobs)))
    command = jobs[0].split(None, 6)[6].strip()
    if "%" in command:
        raise SystemExit("a %% in a cron command is a line break: %r" % command)
    return "/", ["/bin/sh", "-c", command.replace("/srv/bbs/files", folder)]


def run(where, command):
    done = subprocess.run(command, cwd=where, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True, timeout=120)
    return done.returncode, done.stdout


def main():
    make_sample, pelko, unit, table, work = sys.argv[1:6]
    work = os.path.abspath(work)
    failures = []
    # The service's exit code is Pelko's; cron looks at none, so its line
    # says the code in what cron mails.
    for name, command_of, gone in (
            ("service", lambda f: service_command(unit, f), (1, FILEBASE_GONE)),
            ("cron", lambda f: cron_command(table, f),
             (0, FILEBASE_GONE + b"pelko ended with exit code 1\n"))):
        folder = os.path.join(work, name)
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run([make_sample, pelko, folder], check=True)
        filebase = os.path.join(folder, "drives", "c", "pelko", "files.dat")
        before = open(filebase, "rb").read()
        where, command = command_of(folder)
        code, out = run(where, command)
        after = open(filebase, "rb").read()
        if (code, out) != (0, b"") or after == before or len(after) != len(before):
            failures.append("%s on the sample: exit %d, output %r, filebase %s"
                            % (name, code, out, "unchanged" if after == before else "changed"))
        os.remove(filebase)
        code, out = run(where, command)
        if (code, out) != gone:
            failures.append("%s with the filebase gone: exit %d, output %r; expected %d, %r"
                            % (name, code, out, gone[0], gone[1]))
        print("%s: %s" % (name, " ".join(command)))
    for failure in failures:
        print(failure)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

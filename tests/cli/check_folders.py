"""Runs the real twinlens-diff program over pairs of folders, with what the
in-process tests cannot arrange: a folder and a file it may not read (the
program run as an unprivileged user through setpriv, since the tests run as
root), FIFOs with a time limit on the run, nesting deeper than a path may be
long, 100,000 entries, and files that change while the walk runs. What it
prints is read back with Python's json module.

Under Wine (--wine), only two small folders are compared: the Windows
program's walk, wide paths and output through the real process.

Usage: check_folders.py --program EXE [--wine STATE --wine-run SCRIPT] --real DIR
DIR holds real PE files (the 32-bit DLLs Wine installs).
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from check_twinlens_diff import Program, expect, failures

NOBODY = 65534


def copy_pe(real, name, to):
    os.makedirs(os.path.dirname(to), exist_ok=True)
    shutil.copyfile(os.path.join(real, name), to)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def run_json(program, *arguments, files, **settings):
    status, out, err = program.run("--format=json", *arguments, files=files, **settings)
    try:
        return status, json.loads(out), err
    except ValueError:
        expect(False, "not one JSON document (status %d): %r %r" % (status, out[:300], err[:300]))
        return status, None, err


def two_folders(scratch, real):
    """Two small release folders: a changed DLL, one in each only, a text
    file, a subfolder, names in other scripts."""
    one, two = os.path.join(scratch, "one"), os.path.join(scratch, "two")
    copy_pe(real, "kernel32.dll", os.path.join(one, "kernel32.dll"))
    copy_pe(real, "kernel32.dll", os.path.join(two, "kernel32.dll"))
    copy_pe(real, "user32.dll", os.path.join(one, "子目录", "模块.dll"))
    copy_pe(real, "gdi32.dll", os.path.join(two, "子目录", "模块.dll"))
    copy_pe(real, "advapi32.dll", os.path.join(one, "old.dll"))
    copy_pe(real, "advapi32.dll", os.path.join(two, "новый.dll"))
    for folder in (one, two):
        write(os.path.join(folder, "readme.txt"), b"release notes, and more than sixty-four bytes of them")
    return one, two


def check_small_folders(program, scratch, real):
    one, two = two_folders(scratch, real)
    sep = "\\" if program.prefix else "/"
    status, out, err = program.run(files=[one, two])
    expect(status == 1 and err == "", "small folders: status %d, %r" % (status, err))
    for line in ["Only in %s: old.dll\n" % program.arg(one),
                 "Only in %s: новый.dll\n" % program.arg(two),
                 "File 2: %s%s子目录%s模块.dll (PE32)\n" % (program.arg(two), sep, sep),
                 "Pairs compared: 2 (1 identical, 0 equivalent, 1 different). Only in one folder: 2. "
                 "Skipped, not PE files: 1. Trouble: 0.\n"]:
        expect(line in out, "small folders: no line %r in %r" % (line, out[-400:]))
    status, document, _ = run_json(program, "--only-differences", files=[one, two])
    if document:
        expect(status == 1, "JSON status %d" % status)
        expect([r["path"] for r in document["results"]] == ["子目录%s模块.dll" % sep],
               "JSON results %s" % [r["path"] for r in document["results"]])
        expect(document["summary"] == {"compared": 2, "same": 1, "identical": 1, "equivalent": 0,
                                       "different": 1, "only_in": 2,
                                       "skipped": 1, "trouble": 0,
                                       "signed_not_matching": 0},
               "JSON summary %s" % document["summary"])
    print("small folders compared")


def check_permissions(program, scratch, real):
    """A folder and a file the user may not read: each is trouble, one line
    on stderr, and the walk goes on."""
    if os.geteuid() == 0 and not shutil.which("setpriv"):
        print("SKIPPED permissions: running as root, and no setpriv to drop privileges")
        return
    base = os.path.join(scratch, "permissions")
    one, two = os.path.join(base, "one"), os.path.join(base, "two")
    for folder in (one, two):
        copy_pe(real, "kernel32.dll", os.path.join(folder, "a.dll"))
        copy_pe(real, "kernel32.dll", os.path.join(folder, "locked", "b.dll"))
        copy_pe(real, "kernel32.dll", os.path.join(folder, "unreadable.dll"))
        copy_pe(real, "kernel32.dll", os.path.join(folder, "z.dll"))
    os.chmod(os.path.join(one, "locked"), 0o000)
    os.chmod(os.path.join(two, "unreadable.dll"), 0o000)
    exe = program.exe
    if os.geteuid() == 0:
        # The unprivileged user must reach the program and the folders.
        os.chmod(scratch, 0o755)
        exe = os.path.join(scratch, "twinlens-diff")
        shutil.copy(program.exe, exe)
        os.chmod(exe, 0o755)
        for folder in (base, one, two):
            os.chmod(folder, 0o755)
    as_user = LimitedProgram(exe)
    if os.geteuid() == 0:
        as_user.runner = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                          "--clear-groups"]
    try:
        status, out, err = as_user.run(files=[one, two])
    finally:
        os.chmod(os.path.join(one, "locked"), 0o755)
    want = ["twinlens-diff: %s/locked: Permission denied" % one,
            "twinlens-diff: %s/unreadable.dll: Permission denied" % two]
    expect(status == 2 and err.splitlines() == want, "permissions: %d %r" % (status, err))
    expect("Pairs compared: 2 (2 identical, 0 equivalent, 0 different)." in out and "Trouble: 2." in out,
           "permissions: the walk goes on: %r" % out[-300:])
    print("a folder and a file that may not be read: trouble, and the walk goes on")


def check_fifos(program, scratch, real):
    base = os.path.join(scratch, "fifos")
    one, two = os.path.join(base, "one"), os.path.join(base, "two")
    for folder in (one, two):
        copy_pe(real, "kernel32.dll", os.path.join(folder, "a.dll"))
        os.mkfifo(os.path.join(folder, "pipe"))
        os.symlink("pipe", os.path.join(folder, "link-to-pipe"))
    os.symlink("/dev/zero", os.path.join(one, "device"))
    # Should the program open a FIFO for reading, it would wait for ever.
    try:
        status, document, _ = run_json(program, files=[one, two], timeout=60)
    except subprocess.TimeoutExpired:
        expect(False, "FIFOs: the walk waited")
        return
    if document:
        expect(status == 0, "FIFOs: status %d" % status)
        expect([(s["path"], s["reasons"]) for s in document["skipped"]] ==
               [("device", ["a character device", None]),
                ("link-to-pipe", ["a FIFO", "a FIFO"]), ("pipe", ["a FIFO", "a FIFO"])],
               "FIFOs: %s" % document["skipped"])
    print("FIFOs and a device skipped, never opened")


def make_deep(root, levels, real, name):
    """`levels` folders "d" inside each other, made relative to each other
    (their path is longer than a path may be), with a PE file at the bottom."""
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(levels):
        os.mkdir("d", dir_fd=fd)
        inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
    with open(os.path.join(real, name), "rb") as source:
        data = source.read()
    out = os.open("x.dll", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(out, data)
    os.close(out)
    os.close(fd)


def check_deep_nesting(program, scratch, real):
    base = os.path.join(scratch, "deep")
    levels = 2100  # "d/" 2,100 times: 4,200 bytes, more than PATH_MAX (4,096)
    one, two = os.path.join(base, "one"), os.path.join(base, "two")
    make_deep(one, levels, real, "kernel32.dll")
    make_deep(two, levels, real, "user32.dll")
    status, document, err = run_json(program, files=[one, two])
    path = "d/" * levels + "x.dll"
    if document:
        expect(status == 1 and [r["path"] for r in document["results"]] == [path],
               "deep nesting: status %d, %r" % (status, err[:300]))
    # With fewer descriptors than levels, the walk says where it stopped.
    status, document, err = run_json(program, files=[one, two], limit_files=300)
    if document:
        troubles = document["trouble"]
        expect(status == 2 and len(troubles) == 1 and
               troubles[0]["reason"] == "nested too deeply for the open-files limit" and
               err.startswith("twinlens-diff: %s/one/d/d/" % base),
               "deep nesting, 300 descriptors: status %d, %s, %r"
               % (status, troubles[:1], err[:200]))
    print("%d levels of folders compared (a path of %d bytes); with 300 descriptors: trouble"
          % (levels, len(path)))
    for tree in (one, two):
        remove_deep(tree, levels)


def remove_deep(root, levels):
    """Removes what make_deep made, bottom up, each folder relative to its
    parent (shutil.rmtree recurses once per level, too deep for Python)."""
    fds = [os.open(root, os.O_RDONLY | os.O_DIRECTORY)]
    for _ in range(levels):
        fds.append(os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[-1]))
    os.unlink("x.dll", dir_fd=fds[-1])
    for level in range(levels, 0, -1):
        os.close(fds[level])
        os.rmdir("d", dir_fd=fds[level - 1])
    os.close(fds[0])


def check_many_entries(program, scratch, real):
    base = os.path.join(scratch, "many")
    count = 50000  # each side: 100,000 entries in all
    one, two = os.path.join(base, "one"), os.path.join(base, "two")
    for folder in (one, two):
        os.makedirs(folder)
        for i in range(count):
            os.close(os.open(os.path.join(folder, "%05d.txt" % i), os.O_WRONLY | os.O_CREAT))
        copy_pe(real, "kernel32.dll", os.path.join(folder, "a.dll"))
    start = time.monotonic()
    status, document, _ = run_json(program, files=[one, two])
    took = time.monotonic() - start
    if document:
        expect(status == 0 and document["summary"]["skipped"] == count and
               document["summary"]["same"] == 1,
               "100,000 entries: status %d, %s" % (status, document["summary"]))
    print("2 x %d entries compared in %.2f s" % (count + 1, took))


def check_changes_during_the_walk(program, scratch, real):
    """Files deleted, written, turned into FIFOs, links and folders while the
    walk runs: every run ends, with one JSON document and a status."""
    base = os.path.join(scratch, "changing")
    one, two = os.path.join(base, "one"), os.path.join(base, "two")
    names = ["%03d.dll" % i for i in range(300)]
    with open(os.path.join(real, "kernel32.dll"), "rb") as f:
        pe = f.read(8192)
    for folder in (one, two):
        for name in names:
            write(os.path.join(folder, "sub", name), pe)
    stop = threading.Event()

    def churn():
        rng = random.Random(9)
        while not stop.is_set():
            path = os.path.join(rng.choice((one, two)), "sub", rng.choice(names))
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                elif os.path.lexists(path):
                    os.unlink(path)
                what = rng.randrange(6)
                if what == 0:
                    os.mkfifo(path)
                elif what == 1:
                    os.symlink(rng.choice(names), path)
                elif what == 2:
                    write(os.path.join(path, "inner.dll"), pe)
                elif what == 3:
                    write(path, pe[:rng.randrange(len(pe))])
                elif what == 4:
                    write(path, pe)
            except OSError:
                pass

    churner = threading.Thread(target=churn)
    churner.start()
    runs = 0
    try:
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            status, document, err = run_json(program, files=[one, two], timeout=60)
            runs += 1
            expect(status in (0, 1, 2) and document is not None,
                   "changing files: status %d, %r" % (status, err[:300]))
            expect(all(line.startswith("twinlens-diff: ") for line in err.splitlines()),
                   "changing files: stderr %r" % err[:300])
    except subprocess.TimeoutExpired:
        expect(False, "changing files: a run did not end")
    finally:
        stop.set()
        churner.join()
    print("%d runs while files changed: each ended with a JSON document" % runs)


class LimitedProgram(Program):
    """Runs the native program, through `runner` if set, with a time limit
    and, if asked, fewer descriptors."""

    def __init__(self, exe):
        super().__init__(exe, None, None)
        self.runner = []

    def run(self, *arguments, files=(), timeout=600, limit_files=None):
        command = self.runner + [self.exe] + list(arguments) + list(files)

        def limit():
            if limit_files:
                import resource
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, limit_files))

        done = subprocess.run(command, capture_output=True, timeout=timeout, preexec_fn=limit)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", metavar="STATE")
    parser.add_argument("--wine-run")
    parser.add_argument("--real", required=True)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="twinlens-folders-")
    try:
        if options.wine:
            check_small_folders(Program(options.program, options.wine, options.wine_run),
                                scratch, options.real)
        else:
            program = LimitedProgram(options.program)
            check_small_folders(program, scratch, options.real)
            check_permissions(program, scratch, options.real)
            check_fifos(program, scratch, options.real)
            check_deep_nesting(program, scratch, options.real)
            check_many_entries(program, scratch, options.real)
            check_changes_during_the_walk(program, scratch, options.real)
    finally:
        shutil.rmtree(scratch)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

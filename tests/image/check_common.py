"""What the check_*.py scripts share: failures gathered and shown, the PE
files of a folder, and a dump program's JSON lines for many files."""

import glob
import json
import os
import subprocess
import sys

failures = []


def fail(what):
    failures.append(what)
    if len(failures) <= 30:
        print("FAIL:", what, file=sys.stderr)


def expect_equal(ours, theirs, what):
    if ours != theirs:
        fail("%s: ours %r, theirs %r" % (what, ours, theirs))


def pe_files(folder):
    """The regular files of `folder` that start with "MZ", sorted."""
    files = []
    for path in sorted(glob.glob(os.path.join(folder, "*"))):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                if f.read(2) == b"MZ":
                    files.append(path)
    return files


def dump(program, paths):
    """One JSON record a file from `program`, run on 200 files at a time."""
    records = []
    for start in range(0, len(paths), 200):
        chunk = paths[start:start + 200]
        done = subprocess.run([program] + chunk, capture_output=True, timeout=600)
        if done.returncode != 0:
            fail("%s ended with %d: %s" % (os.path.basename(program), done.returncode,
                                           done.stderr[-2000:]))
            return []
        records += [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    return records

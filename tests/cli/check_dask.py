"""Runs scripts/twinlens-dask.py, the Dask job that reads a collection a
shard of files at a time, on clusters of worker processes on this machine,
and checks what it writes against one run of `twinlens-diff --show
--records` over the same collection: every line there once, none more, in
the same order, and the same messages about what could not be read.

The collection: copies of Wine's 32- and 64-bit DLLs in nested folders,
files that are no PE file, a truncated PE file, non-ASCII names, section
names that hold line separators JSON leaves unescaped, a link to a file and
one to a folder, a dangling link, a loop and a FIFO.

- The script as a command, with a cluster of its own (--local 3).
- Through its run_job() on a cluster the test starts: tasks slowed by a
  wrapper around the program, and one worker's process killed (SIGKILL)
  while it runs a task; the nanny starts a new one, the task runs again,
  and the output is still each line once.
- The command against that cluster's scheduler (--scheduler), with paths
  from --files-from; and programs that fail, each failing the job (status 1).

Usage: check_dask.py --program EXE --script twinlens-dask.py
"""

import argparse
import collections
import importlib.util
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

REAL = ["/usr/lib/i386-linux-gnu/wine/i386-windows",
        "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"]
WORKERS = 3

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def with_section_names(data, names):
    """`data`, a PE file, with its first sections renamed."""
    data = bytearray(data)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional_size = struct.unpack_from("<H", data, pe + 4 + 16)[0]
    table = pe + 4 + 20 + optional_size
    for i, name in enumerate(names):
        data[table + 40 * i:table + 40 * i + 8] = name.ljust(8, b"\0")
    return bytes(data)


def build_collection(root):
    """A few hundred files in nested folders; returns how many files."""
    count = 0
    for real, side in zip(REAL, ["x86", "x64"]):
        names = sorted(n for n in os.listdir(real)
                       if os.path.getsize(os.path.join(real, n)) < 256 * 1024)
        for i, name in enumerate(names[::3][:160]):
            # Folders by first letter, some a level deeper.
            folder = os.path.join(root, side, name[0])
            if i % 4 == 0:
                folder = os.path.join(folder, "deeper" if i % 8 else "子目录")
            os.makedirs(folder, exist_ok=True)
            shutil.copyfile(os.path.join(real, name), os.path.join(folder, name))
            count += 1
    kernel32 = os.path.join(REAL[0], "kernel32.dll")
    with open(kernel32, "rb") as f:
        head = f.read(4096)
    write(os.path.join(root, "notes", "readme.txt"), b"release notes\n")
    write(os.path.join(root, "notes", "empty"), b"")
    write(os.path.join(root, "notes", "truncated.dll"), head[:700])
    with open(kernel32, "rb") as f:
        whole = f.read()
    write(os.path.join(root, "x86", "k", "kernel32 — copy.dll"), whole)
    # Line separators JSON leaves unescaped inside a string (U+2028, U+0085):
    # still one record, one line.
    write(os.path.join(root, "x86", "k", "sections.dll"),
          with_section_names(whole, ["\u2028text".encode(), "d\u0085ta".encode()]))
    count += 5
    os.symlink(kernel32, os.path.join(root, "notes", "linked.dll"))
    os.symlink(os.path.join(root, "notes"), os.path.join(root, "x64", "notes-again"))
    os.symlink("/nonexistent/gone.dll", os.path.join(root, "x86", "dangling.dll"))
    os.symlink("../..", os.path.join(root, "x86", "k", "loop"))
    os.mkfifo(os.path.join(root, "notes", "fifo"))
    return count


def run(command, stdin=None):
    done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


def lines_of(text):
    """Lines as JSON Lines has them: split at line feeds alone."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def reasons(messages):
    """Each message without the name of the program that said it."""
    return collections.Counter(m.split(": ", 1)[1] for m in messages
                               if m.startswith(("twinlens-diff: ", "twinlens-dask: ")))


def same_lines(what, got, expected):
    got_count, expected_count = collections.Counter(got), collections.Counter(expected)
    lost, doubled = expected_count - got_count, got_count - expected_count
    if not expect(not lost and not doubled, "%s: %d lines lost, %d doubled (of %d): %r %r" %
                  (what, sum(lost.values()), sum(doubled.values()), len(expected),
                   [line[:100] for line in lost][:3], [line[:100] for line in doubled][:3])):
        return
    expect(got == expected, "%s: the same lines in another order" % what)


def same_messages(what, got, expected):
    expect(reasons(got) == reasons(expected) and len(got) == len(expected),
           "%s: messages %r, one run's %r" % (what, got, expected))


def check_command(args, root, expected, expected_err, scratch):
    """The script as a command with a cluster of its own."""
    output = os.path.join(scratch, "local.jsonl")
    started = time.monotonic()
    status, out, err = run([sys.executable, args.script, "--local", str(WORKERS),
                            "--shard-size", "7", "--program", args.program, "--output", output,
                            root])
    print("--local %d: %.1f s" % (WORKERS, time.monotonic() - started))
    expect(status == 2 and out == "",
           "--local: status %d, %r, %r" % (status, out[:200], err[-600:]))
    with open(output, encoding="utf-8", newline="") as f:
        same_lines("--local", lines_of(f.read()), expected)
    messages = [line for line in err.splitlines() if line.startswith("twinlens-")]
    same_messages("--local", messages, expected_err)
    # Quiet on success: the program's messages and nothing of Dask's.
    expect(len(messages) == len(err.splitlines()),
           "--local said more than the program's messages: %r" % err[-1200:])


def check_killed_worker(args, module, client, root, expected, expected_err, scratch):
    """One worker's process killed while it runs a task of the job."""
    log = os.path.join(scratch, "started.log")
    slow = os.path.join(scratch, "slow-twinlens-diff")
    # Each run notes the worker that started it, then takes long enough that
    # the kill finds it mid-run.
    with open(slow, "w") as f:
        f.write('#!/bin/sh\necho "$PPID" >>"%s"\nsleep 0.25\nexec "%s" "$@"\n' %
                (log, args.program))
    os.chmod(slow, 0o755)
    walk_trouble = []
    paths = list(module.collect_paths([root], lambda path, reason: walk_trouble.append(
        "twinlens-dask: %s: %s" % (path, reason))))
    shard_size = 5
    shard_count = (len(paths) + shard_size - 1) // shard_size
    workers = client.run(os.getpid)
    expect(len(workers) == WORKERS, "workers before the kill: %r" % workers)

    def started():
        try:
            with open(log) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    lines, messages = list(), list(walk_trouble)
    killed = None
    begun = time.monotonic()
    for i, (shard_lines, shard_messages) in enumerate(
            module.run_job(client, paths, slow, shard_size=shard_size, retries=2)):
        lines += shard_lines
        messages += shard_messages
        if i == 4 and killed is None:
            # The worker that starts a task next, killed at once: the task
            # has 0.25 s of sleep ahead.
            seen = len(started())
            deadline = time.monotonic() + 10
            while len(started()) == seen and time.monotonic() < deadline:
                time.sleep(0.005)
            victim = int(started()[-1])
            if expect(victim in workers.values(), "the task ran in %d, no worker's process %r" %
                      (victim, workers)):
                os.kill(victim, signal.SIGKILL)
                killed = time.monotonic()
                print("killed worker process %d after %d of %d shards, %.1f s into the job" %
                      (victim, i + 1, shard_count, killed - begun))
    finished = time.monotonic()
    runs = started()
    print("job with the kill: %.1f s; %d runs of the program for %d shards" %
          (finished - begun, len(runs), shard_count))
    same_lines("killed worker", lines, expected)
    same_messages("killed worker", messages, expected_err)
    if killed is None:
        return
    expect(len(runs) > shard_count,
           "the killed worker's task was not run again: %d runs, %d shards" %
           (len(runs), shard_count))
    client.wait_for_workers(WORKERS, timeout=60)
    now = client.run(os.getpid)
    expect(len(now) == WORKERS and victim not in now.values(),
           "workers after the kill: %r (killed %d)" % (now, victim))
    print("%d workers again, checked %.1f s after the kill, when the job had ended" %
          (len(now), time.monotonic() - killed))


def check_scheduler(args, client, root, scratch):
    """The command against a running scheduler, its paths from --files-from;
    and programs that fail."""
    address = client.scheduler.address
    listed = os.path.join(scratch, "list.txt")
    kernel32 = os.path.join(REAL[0], "kernel32.dll")
    with open(listed, "wb") as f:
        # A folder is walked; CRs and empty lines as twinlens-diff reads them.
        f.write(b"%s\r\n\n%s\n/nonexistent/file.dll\n%s\n" %
                (kernel32.encode(), os.path.join(root, "notes").encode(), kernel32.encode()))
    status, expected, expected_err = run([args.program, "--show", "--records", "--files-from",
                                          listed])
    expect(status == 2, "one run of --files-from: status %d" % status)
    status, out, err = run([sys.executable, args.script, "--scheduler", address, "--shard-size",
                            "2", "--program", args.program, "--files-from", "-"],
                           stdin=open(listed, "rb").read())
    expect(status == 2, "--scheduler: status %d, %r" % (status, err[-600:]))
    same_lines("--scheduler --files-from", lines_of(out), lines_of(expected))
    same_messages("--scheduler --files-from",
                  [m for m in err.splitlines() if m.startswith("twinlens-")],
                  expected_err.splitlines())

    for case, (name, body, said) in enumerate([
            ("status 3", 'echo "out of order" >&2; exit 3', "status 3: out of order"),
            ("a refusal", 'echo "twinlens-diff: --records? (try --help)" >&2; exit 2',
             "(try --help)"),
            ("killed by a signal", "kill -9 $$", "status -9")]):
        program = os.path.join(scratch, "failing-%d" % case)
        if body is not None:
            with open(program, "w") as f:
                f.write("#!/bin/sh\ncat >/dev/null\n%s\n" % body)
            os.chmod(program, 0o755)
        status, out, err = run([sys.executable, args.script, "--scheduler", address,
                                "--retries", "1", "--program", program, kernel32])
        expect(status == 1 and out == "" and "the job failed" in err and said in err,
               "a program that fails with %s: status %d, %r, %r" % (name, status, out[:200],
                                                                    err[-600:]))
    # A program the workers cannot find: one line that says what to do, not
    # a try per retry with the task's arguments.
    for program in [os.path.join(scratch, "no-such-program"), "twinlens-no-such-program"]:
        status, out, err = run([sys.executable, args.script, "--scheduler", address,
                                "--program", program, kernel32])
        expect(status == 1 and out == "" and err.count("\n") == 1 and
               err.startswith("twinlens-dask: %s: not found by the workers; give its path "
                              "with --program PATH" % program),
               "a program not found: status %d, %r, %r" % (status, out[:200], err[-600:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError as error:
        print("FAIL: Python cannot import Dask distributed (%s): install Debian's "
              "python3-distributed (scripts/setup-machine.sh does)" % error, file=sys.stderr)
        return 1
    spec = importlib.util.spec_from_file_location("twinlens_dask", args.script)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)

    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "collection")
        files = build_collection(root)
        status, out, err = run([args.program, "--show", "--records", root])
        expected, expected_err = lines_of(out), err.splitlines()
        # Every file has its line, and the four files in notes/ a second one
        # through the link to their folder; the dangling link and the loop
        # are trouble.
        expect(status == 2 and len(expected) == files + 1 + 4 and len(expected_err) == 2,
               "one run: status %d, %d lines for %d files, %r" %
               (status, len(expected), files, expected_err))
        print("the collection: %d lines, %d messages" % (len(expected), len(expected_err)))

        check_command(args, root, expected, expected_err, scratch)
        started = time.monotonic()
        with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            print("a cluster of %d workers in %.1f s" % (WORKERS, time.monotonic() - started))
            check_killed_worker(args, module, client, root, expected, expected_err, scratch)
            check_scheduler(args, client, root, scratch)

    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

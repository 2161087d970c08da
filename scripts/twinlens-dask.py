#!/usr/bin/python3
"""Records of a collection too large for one machine: `twinlens-diff --show
--records` run by the workers of a Dask distributed cluster, a shard of the
files at a time, the lines written out in the order of the files.

Usage:
  twinlens-dask.py (--scheduler ADDRESS | --local N) [--shard-size K]
                   [--program PATH] [--retries R] [--output FILE]
                   [--files-from LIST|-] [FILE|DIR...]

  --scheduler ADDRESS  a running scheduler, such as tcp://host:8786 (started
                       with `dask scheduler`, its workers with `dask worker`)
  --local N            a cluster on this machine of N worker processes, one
                       thread each, for the length of the run
  --shard-size K       files a task reads (one twinlens-diff process each;
                       default 64)
  --program PATH       the twinlens-diff every worker runs (default: the one
                       on the worker's PATH)
  --retries R          how often a task that failed is run again (default 3)
  --output FILE        where the lines go (default: standard output)
  --files-from LIST    paths, one a line, from a file or (-) standard input

Each FILE is taken as it is; each DIR is walked as `twinlens-diff --show
--records DIR` walks it: every entry in the byte order of its path, symbolic
links followed (to folders too, but never round a loop), FIFOs, devices and
sockets left out. The paths are split into shards of K; each shard is a Dask
task that runs `twinlens-diff --show --records --files-from -` with the
shard on its standard input. A task depends on nothing but its shard, so a
task Dask runs twice (its worker died, or it failed and is retried) gives
the same lines, and the output holds each shard's lines once, in the order
of the shards: the same lines, in the same order, as one twinlens-diff run
over the same paths.

Every worker must reach the files by the paths given (a shared file system,
mounted at the same place) and have twinlens-diff. The lines are written as
the shards finish, in order: a shard done ahead of its turn waits on its
worker, and the client holds one shard's lines at a time.

Exit status: 0; 2 when some file could not be read or some folder walked
(what the program said about it is on standard error, every other file has
its line); 1 when the job failed (a task kept failing, the cluster could not
be reached): the output then stops at the first shard that did not finish.

Other Python code can run a job on a client of its own with run_job().
"""

import argparse
import logging
import os
import shutil
import stat
import subprocess
import sys

NAME = "twinlens-dask"
DEFAULT_SHARD_SIZE = 64
DEFAULT_RETRIES = 3


def _name_key(name, is_folder):
    # twinlens-diff sorts a folder's entries by their names in bytes, a
    # folder's with "/" behind it, so the walk goes in the order of the paths.
    return os.fsencode(name) + (b"/" if is_folder else b"")


def _listing(path):
    """The entries of folder `path` as (name, kind, identity) in the walk's
    order; kind is "folder", "file" or None (left out), identity a folder's
    (device, inode)."""
    entries = []
    with os.scandir(path) as found:
        for entry in found:
            try:
                info = entry.stat()  # through a symbolic link
            except OSError:
                # A dangling link or an entry gone since the listing: the
                # program is given it, and says why it cannot be read.
                entries.append((entry.name, "file", None))
                continue
            if stat.S_ISDIR(info.st_mode):
                entries.append((entry.name, "folder", (info.st_dev, info.st_ino)))
            elif stat.S_ISREG(info.st_mode):
                entries.append((entry.name, "file", None))
            # FIFOs, devices and sockets have no record.
    entries.sort(key=lambda e: _name_key(e[0], e[1] == "folder"))
    return entries


def _inside(folder, name):
    return folder + name if folder.endswith("/") else folder + "/" + name


def walk(root, trouble):
    """Yields the paths of the files under folder `root`, in the order
    twinlens-diff prints them. What cannot be walked is passed to `trouble`
    as (path, reason), and the walk goes on."""
    try:
        info = os.stat(root)
        stack = [(root, (info.st_dev, info.st_ino), iter(_listing(root)))]
    except OSError as error:
        trouble(root, error.strerror or str(error))
        return
    # Explicit stack: trees nested deeper than Python's recursion limit.
    while stack:
        folder, _, entries = stack[-1]
        entry = next(entries, None)
        if entry is None:
            stack.pop()
            continue
        name, kind, identity = entry
        path = _inside(folder, name)
        if kind == "file":
            yield path
            continue
        if any(level[1] == identity for level in stack):
            trouble(path, "recursive directory loop")
            continue
        try:
            stack.append((path, identity, iter(_listing(path))))
        except OSError as error:
            trouble(path, error.strerror or str(error))


def collect_paths(arguments, trouble):
    """The files that `arguments` name, in order: each folder walked, every
    other path as it is."""
    for argument in arguments:
        if os.path.isdir(argument):
            yield from walk(argument, trouble)
        else:
            yield argument


def read_list(stream):
    """Paths, one a line, as twinlens-diff --files-from reads them: a CR
    before the line break is no part of the path, empty lines name nothing."""
    for line in stream:
        line = line.rstrip(b"\n")
        if line.endswith(b"\r"):
            line = line[:-1]
        if line:
            yield os.fsdecode(line)


def shards(paths, size):
    shard = []
    for path in paths:
        shard.append(path)
        if len(shard) == size:
            yield tuple(shard)
            shard = []
    if shard:
        yield tuple(shard)


class TaskFailed(RuntimeError):
    pass


def _lines(data):
    # Split at line feeds only: str.splitlines() would also split a record
    # at a U+2028 or U+0085 that JSON may hold unescaped inside a string.
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return lines


def read_shard(program, shard):
    """The task: twinlens-diff's records of the files in `shard`, as (lines,
    messages), each a list of str without its line break (bytes that are
    not UTF-8 kept as surrogate escapes, written back as they were).
    Depends only on its arguments and the files. Raises TaskFailed when the program did not
    finish as it does (status 0, or 2 with the files it could not read)."""
    listed = b"".join(os.fsencode(path) + b"\n" for path in shard)
    try:
        done = subprocess.run([program, "--show", "--records", "--files-from", "-"],
                              input=listed, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=False)
    except OSError as error:
        raise TaskFailed("%s: %s" % (program, error)) from None
    messages = [line.decode("utf-8", "backslashreplace") for line in _lines(done.stderr)]
    refused = any(message.endswith("(try --help)") for message in messages)
    if done.returncode not in (0, 2) or refused:
        raise TaskFailed("%s, shard from %s: status %d: %s" %
                         (program, shard[0], done.returncode, " | ".join(messages[-5:])))
    lines = [line.decode("utf-8", "surrogateescape") for line in _lines(done.stdout)]
    return lines, messages


def run_job(client, paths, program="twinlens-diff", shard_size=DEFAULT_SHARD_SIZE,
            retries=DEFAULT_RETRIES):
    """Runs the job on Dask `client` and yields each shard's (lines,
    messages) in the order of the shards, each as soon as it and those
    before it are done. A task whose worker died is run again by the
    scheduler (up to distributed.scheduler.allowed-failures times); one that
    raised, up to `retries` times. Raises what the first shard that could
    not be done raised."""
    if shard_size < 1:
        raise ValueError("shard size must be at least 1")
    if __name__ != "__main__":
        # Imported as a module the workers cannot import themselves: send
        # the task's code with it.
        import cloudpickle

        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    if os.sep in program:
        program = os.path.abspath(program)
    pending = list(shards(paths, shard_size))
    futures = client.map(read_shard, [program] * len(pending), pending, pure=True,
                         retries=retries)
    del pending
    for i, future in enumerate(futures):
        result = future.result()
        futures[i] = None  # the worker may let go of the shard's lines
        future.release()
        yield result


def program_found(program):
    """Whether a worker can run `program`: a path to an executable file, or
    a name on the worker's PATH."""
    if os.sep in program:
        return os.path.isfile(program) and os.access(program, os.X_OK)
    return shutil.which(program) is not None


def unlistable(path):
    return "\n" in path or path.endswith("\r")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="twinlens-dask.py",
        description="twinlens-diff --show --records over a collection, on a Dask cluster.")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running scheduler (tcp://host:8786)")
    where.add_argument("--local", metavar="N", type=int,
                       help="a cluster of N worker processes on this machine")
    parser.add_argument("--shard-size", metavar="K", type=int, default=DEFAULT_SHARD_SIZE,
                        help="files a task reads (default %d)" % DEFAULT_SHARD_SIZE)
    parser.add_argument("--program", metavar="PATH", default="twinlens-diff",
                        help="the twinlens-diff the workers run (default: on their PATH)")
    parser.add_argument("--retries", metavar="R", type=int, default=DEFAULT_RETRIES,
                        help="runs again of a task that failed (default %d)" % DEFAULT_RETRIES)
    parser.add_argument("--output", metavar="FILE", help="where the lines go (default: stdout)")
    parser.add_argument("--files-from", metavar="LIST", help="paths, one a line (-: stdin)")
    parser.add_argument("paths", nargs="*", metavar="FILE|DIR")
    options = parser.parse_args(argv)
    if options.shard_size < 1 or options.retries < 0 or (options.local is not None
                                                         and options.local < 1):
        parser.error("--shard-size and --local take a number from 1, --retries from 0")
    if not options.paths and not options.files_from:
        parser.error("no FILE or DIR, and no --files-from")

    troubles = 0

    def trouble(path, reason):
        nonlocal troubles
        troubles += 1
        print("%s: %s: %s" % (NAME, path, reason), file=sys.stderr)

    arguments = list(options.paths)
    if options.files_from:
        try:
            if options.files_from == "-":
                arguments += read_list(sys.stdin.buffer)
            else:
                with open(options.files_from, "rb") as listed:
                    arguments += read_list(listed)
        except OSError as error:
            print("%s: %s: %s" % (NAME, options.files_from, error.strerror), file=sys.stderr)
            return 1
    paths = []
    for path in collect_paths(arguments, trouble):
        if unlistable(path):
            # A line of --files-from cannot hold it.
            trouble(path.encode("unicode_escape").decode("ascii"),
                    "a line break in the name: not passed to twinlens-diff")
        else:
            paths.append(path)

    from dask.distributed import Client, LocalCluster

    # Quiet on success: Dask's own log lines (a worker's heartbeat that
    # missed the scheduler while the cluster closed, each failed try of a
    # task with its arguments) are for Dask's developers. What goes wrong
    # with the job is said in one line below.
    logging.getLogger("distributed").setLevel(logging.CRITICAL)
    cluster = None
    out = None
    try:
        if options.local is not None:
            cluster = LocalCluster(n_workers=options.local, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=logging.CRITICAL)
            client = Client(cluster)
        else:
            client = Client(options.scheduler)
        with client:
            # Asked of a worker once, not found by each task and its retries.
            program = os.path.abspath(options.program) if os.sep in options.program \
                else options.program
            if not client.submit(program_found, program, pure=False).result():
                print("%s: %s: not found by the workers; give its path with --program PATH "
                      "(twinlens-diff is built as build/linux-release/cli/twinlens-diff)" %
                      (NAME, options.program), file=sys.stderr)
                return 1
            out = open(options.output, "wb") if options.output else sys.stdout.buffer
            for lines, messages in run_job(client, paths, options.program, options.shard_size,
                                           options.retries):
                for message in messages:
                    print(message, file=sys.stderr)
                troubles += len(messages)
                if lines:
                    out.write(("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
            out.flush()
    except Exception as error:  # the job failed, whichever way
        print("%s: the job failed: %s: %s" % (NAME, type(error).__name__, error), file=sys.stderr)
        return 1
    finally:
        if out is not None and out is not sys.stdout.buffer:
            out.close()
        if cluster is not None:
            cluster.close()
    return 2 if troubles else 0


if __name__ == "__main__":
    sys.exit(main())

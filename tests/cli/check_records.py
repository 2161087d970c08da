"""Runs the real twinlens-diff --show --records over collections of real PE
files and reads every record back against readers that share nothing with
Twinlens: Python's hashlib for the file's and the sections' SHA-256, its own
entropy sum, and pefile (Debian's python3-pefile) for the headers, the Rich
header hash, the CodeView record, the import hash and the version strings.
Then the shapes around the records: the CSV (Python's csv reader, and the
sqlite3 and jq commands as the documentation uses them) holds the same
values as the JSON Lines; a folder walked gives the same lines as its files
named one by one or through --files-from on standard input; a file that
cannot be read is said on standard error with status 2 while every other
file still gets its line.

Usage: check_records.py --program EXE FOLDER...
"""

import argparse
import csv
import hashlib
import io
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import pefile

failures = []


def fail(what):
    failures.append(what)
    if len(failures) <= 30:
        print("FAIL:", what, file=sys.stderr)


def expect_equal(ours, theirs, what):
    if ours != theirs:
        fail("%s: ours %r, theirs %r" % (what, ours, theirs))


def run(program, *arguments, stdin=None):
    done = subprocess.run([program] + list(arguments), capture_output=True, timeout=900,
                          input=stdin)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def entropy(data):
    if not data:
        return 0.0
    counts = [0] * 256
    for byte in data:
        counts[byte] += 1
    bits = 0.0
    for count in counts:
        if count:
            p = count / len(data)
            bits -= p * math.log2(p)
    return bits


def hex_text(value, digits):
    return "%0*X" % (digits, value)


def guid_text(data):
    a, b, c = int.from_bytes(data[0:4], "little"), int.from_bytes(data[4:6], "little"), \
        int.from_bytes(data[6:8], "little")
    rest = data[8:16].hex().upper()
    return "{%08X-%04X-%04X-%s-%s}" % (a, b, c, rest[:4], rest[4:])


def check_pe_record(record, path, data):
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    header = pe.FILE_HEADER
    expect_equal(record["machine"], hex_text(header.Machine, 4), path + " machine")
    expect_equal(record["time_date_stamp"], hex_text(header.TimeDateStamp, 8), path + " stamp")
    expect_equal(record["subsystem"], hex_text(pe.OPTIONAL_HEADER.Subsystem, 4),
                 path + " subsystem")
    expect_equal(record["layout"], "PE32+" if pe.OPTIONAL_HEADER.Magic == 0x20B else "PE32",
                 path + " layout")
    expect_equal(record["dll"], bool(header.Characteristics & 0x2000), path + " dll")
    expect_equal(record["rich_hash"], pe.get_rich_header_hash() or None, path + " rich hash")
    expect_equal(record["import_hash"], pe.get_imphash() or None, path + " import hash")

    codeview = None
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type == 2 and entry.entry is not None:
            codeview = entry.entry
            break
    if codeview is not None and codeview.name == "CV_INFO_PDB70":
        guid = bytes(codeview.Signature_Data1.to_bytes(4, "little") +
                     codeview.Signature_Data2.to_bytes(2, "little") +
                     codeview.Signature_Data3.to_bytes(2, "little") +
                     bytes(codeview.Signature_Data4))
        expect_equal(record["codeview_guid"], guid_text(guid), path + " CodeView GUID")
        expect_equal(record["codeview_age"], codeview.Age, path + " CodeView age")
        expect_equal(record["pdb_path"], codeview.PdbFileName.rstrip(b"\0").decode(),
                     path + " PDB path")
    elif codeview is None:
        expect_equal(record["codeview_guid"], None, path + " no CodeView")

    check_version(record, pe, path)

    expect_equal(len(record["sections"]), len(pe.sections), path + " section count")
    for ours, section in zip(record["sections"], pe.sections):
        where = "%s section %s" % (path, ours["name"])
        expect_equal(ours["name"], section.Name.rstrip(b"\0").decode("utf-8", "replace"),
                     where + " name")
        expect_equal(ours["virtual_address"], hex_text(section.VirtualAddress, 8), where + " RVA")
        expect_equal(ours["virtual_size"], section.Misc_VirtualSize, where + " virtual size")
        expect_equal(ours["size_of_raw_data"], section.SizeOfRawData, where + " raw size")
        expect_equal(ours["pointer_to_raw_data"], hex_text(section.PointerToRawData, 8),
                     where + " raw pointer")
        raw = data[section.PointerToRawData:section.PointerToRawData + section.SizeOfRawData]
        expect_equal(ours["sha256"], hashlib.sha256(raw).hexdigest(), where + " SHA-256")
        if ours["entropy"] is None or abs(ours["entropy"] - entropy(raw)) > 1e-6:
            fail("%s entropy: ours %r, theirs %r" % (where, ours["entropy"], entropy(raw)))
        # pefile reads a section's data from PointerToRawData rounded down
        # to 0x200; where that is the same slice, its entropy agrees too.
        if section.get_data() == raw and abs(section.get_entropy() - entropy(raw)) > 1e-6:
            fail(where + " entropy disagrees with pefile's")


def check_version(record, pe, path):
    """The first string table of the version resource, as pefile decodes it."""
    tables = []
    for info in getattr(pe, "FileInfo", []) or []:
        for block in info:
            if getattr(block, "Key", b"") == b"StringFileInfo":
                tables.extend(block.StringTable)
    if not tables:
        expect_equal(record["version_table"], None, path + " no version table")
        return
    table = tables[0]
    expect_equal(record["version_table"], table.LangID.decode(), path + " version table")
    theirs = {key.decode(): value.decode() for key, value in table.entries.items()}
    expect_equal(record["version"], theirs, path + " version strings")


def check_records(program, folders):
    paths = []
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                paths.append(path)
    status, out, err = run(program, "--show", "--records", *paths)
    expect_equal(status, 0, "status over %d real files (%s)" % (len(paths), err[:300]))
    lines = out.splitlines()
    expect_equal(len(lines), len(paths), "one line a file")
    pe_files = 0
    for path, line in zip(paths, lines):
        record = json.loads(line)
        expect_equal(record["path"], path, "record order")
        with open(path, "rb") as f:
            data = f.read()
        expect_equal(record["size"], len(data), path + " size")
        expect_equal(record["sha256"], hashlib.sha256(data).hexdigest(), path + " SHA-256")
        is_pe = data[:2] == b"MZ" and record["trouble"] is None
        if record["pe"] and record["trouble"] is None:
            pe_files += 1
            check_pe_record(record, path, data)
        elif is_pe:
            fail(path + " is a PE file without a complete record")
    print("records of %d files, %d of them PE files read whole, held against pefile and "
          "hashlib" % (len(paths), pe_files))
    return paths, lines


def check_csv(program, paths, lines):
    """The CSV holds the same values as the JSON Lines, column for key."""
    status, out, err = run(program, "--show", "--records", "--format=csv", *paths)
    expect_equal(status, 0, "CSV status " + err[:300])
    rows = list(csv.DictReader(io.StringIO(out, newline="")))
    expect_equal(len(rows), len(lines), "one CSV row a file")
    for row, line in zip(rows, lines):
        record = json.loads(line)
        expect_equal(list(row.keys()), list(record.keys()), "CSV columns are the JSON keys")
        for key, value in record.items():
            if value is None:
                theirs = ""
            elif isinstance(value, str):
                theirs = value
            elif isinstance(value, bool):
                theirs = "true" if value else "false"
            elif isinstance(value, (dict, list)):
                expect_equal(json.loads(row[key]), value, "%s %s" % (record["path"], key))
                continue
            else:
                theirs = json.dumps(value)
            expect_equal(row[key], theirs, "%s CSV %s" % (record["path"], key))


def check_query_tools(program, folder):
    """The documentation's examples: sqlite3's CSV import, jq over the lines."""
    with tempfile.TemporaryDirectory() as work:
        records_csv = os.path.join(work, "records.csv")
        status, out, _ = run(program, "--show", "--records", "--format=csv", folder)
        with open(records_csv, "w", newline="") as f:
            f.write(out)
        database = os.path.join(work, "records.db")
        query = subprocess.run(
            ["sqlite3", database, ".import --csv %s files" % records_csv,
             "SELECT count(*) FROM files WHERE pe = 'true';",
             "SELECT count(*) FROM files, json_each(files.sections) "
             "WHERE json_extract(json_each.value, '$.name') = '.text';"],
            capture_output=True, text=True, timeout=300)
        expect_equal(query.returncode, 0, "sqlite3 import: " + query.stderr[:300])
        status, out, _ = run(program, "--show", "--records", folder)
        records = [json.loads(line) for line in out.splitlines()]
        pe_count = sum(1 for r in records if r["pe"])
        text_count = sum(1 for r in records for s in (r["sections"] or []) if s["name"] == ".text")
        expect_equal(query.stdout.split(), [str(pe_count), str(text_count)], "sqlite3 answers")
        jq = subprocess.run(["jq", "-r", "select(.pe) | .sha256"], input=out,
                            capture_output=True, text=True, timeout=300)
        expect_equal(jq.stdout.split(), [r["sha256"] for r in records if r["pe"]], "jq answers")


def documented_blocks(markdown, needle):
    """The ```sh blocks of a Markdown file that mention `needle`."""
    with open(markdown, encoding="utf-8") as f:
        text = f.read()
    return [block for block in re.findall(r"```sh\n(.*?)```", text, re.S) if needle in block]


def check_documented_recipes(program, folder, docs):
    """The records recipes of docs/twinlens-diff.md as they stand there, run
    by bash with twinlens-diff on PATH and the samples folder this one: each
    command succeeds without a word on stderr, so that none can go stale."""
    blocks = documented_blocks(os.path.join(docs, "twinlens-diff.md"), "--records")
    expect_equal(len(blocks) >= 2, True, "the documentation's records recipes")
    with tempfile.TemporaryDirectory() as work:
        # A few of the files: the recipes are checked, not the records again.
        samples = os.path.join(work, "samples")
        os.mkdir(samples)
        for name in sorted(os.listdir(folder))[:40]:
            if os.path.isfile(os.path.join(folder, name)):
                shutil.copy(os.path.join(folder, name), samples)
        bin_folder = os.path.join(work, "bin")
        os.mkdir(bin_folder)
        os.symlink(os.path.abspath(program), os.path.join(bin_folder, "twinlens-diff"))
        environment = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"])
        for block in blocks:
            script = block.replace("/srv/samples", shlex.quote(samples))
            # Each command on its own, so that a failing one is named: one
            # may run over several lines, continued inside quotes.
            commands, pending = [], ""
            for line in script.splitlines():
                pending += line + "\n"
                if pending.count('"') % 2 == 0 and pending.strip():
                    commands.append(pending)
                    pending = ""
            for command in commands:
                done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=work,
                                      env=environment, capture_output=True, text=True,
                                      timeout=600)
                expect_equal((done.returncode, done.stderr), (0, ""),
                             "documented recipe %r" % command.strip())


def check_walks_and_lists(program, folder):
    """A folder walked, its files named, and --files-from - give the same lines."""
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        names = sorted(n for n in os.listdir(folder) if n.endswith(".exe"))[:6]
        os.makedirs(os.path.join(tree, "b", "deeper"))
        os.makedirs(os.path.join(tree, "a"))
        files = []
        for i, name in enumerate(names):
            where = ["a", "b", os.path.join("b", "deeper")][i % 3]
            files.append(os.path.join(tree, where, name))
            shutil.copy(os.path.join(folder, name), files[-1])
        files.append(os.path.join(tree, "readme.txt"))
        with open(files[-1], "w") as f:
            f.write("no PE file\n")
        files.sort()
        _, walked, _ = run(program, "--show", "--records", tree)
        _, named, _ = run(program, "--show", "--records", *files)
        listed_status, listed, _ = run(program, "--show", "--records", "--files-from", "-",
                                       stdin="\n".join(files).encode() + b"\n")
        expect_equal(walked, named, "a folder walked gives its files' lines in path order")
        expect_equal(listed_status, 0, "--files-from - status")
        expect_equal(listed, named, "--files-from - gives the same lines")

        # A file that cannot be read: said, status 2, the others still there.
        missing = os.path.join(tree, "gone.exe")
        status, out, err = run(program, "--show", "--records", files[0], missing, files[1])
        expect_equal(status, 2, "a missing file is trouble")
        expect_equal(len(out.splitlines()), 2, "the other files keep their lines")
        expect_equal(err.startswith("twinlens-diff: " + missing + ": "), True,
                     "the missing file is named: " + err)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--docs", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                       "docs"))
    parser.add_argument("folders", nargs="+")
    options = parser.parse_args()
    paths, lines = check_records(options.program, options.folders)
    check_csv(options.program, paths, lines)
    check_query_tools(options.program, options.folders[0])
    check_documented_recipes(options.program, options.folders[0], options.docs)
    check_walks_and_lists(options.program, options.folders[0])
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("records agree with hashlib and pefile")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Runs the real twinlens-diff program and reads what it prints back with
independent parsers: every row of `--show` of real PE files against pefile
(Debian's python3-pefile, which shares nothing with Twinlens's decoder), the
JSON with Python's json, the CSV with Python's csv reader; exit statuses and
messages of the process; --reproducible on linked rebuilds; non-ASCII paths.

Usage: check_twinlens_diff.py --program EXE [--wine STATE --wine-run SCRIPT]
                              --linked DIR PATTERN...
PATTERN... name real PE files (globs) (the 32-bit DLLs Wine installs); DIR holds the
files this build links for the test. With --wine, EXE is a Windows program run
through cmake/wine/wine-run.sh STATE, and paths are given as Z:\\ paths.
"""

import argparse
import csv
import datetime
import glob
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import uuid

import pefile

failures = []


def fail(what):
    failures.append(what)
    if len(failures) <= 30:
        print("FAIL:", what, file=sys.stderr)


def expect(condition, what):
    if not condition:
        fail(what)
    return condition


class Program:
    def __init__(self, exe, wine_state, wine_run):
        self.exe = exe
        self.prefix = [wine_run, wine_state] if wine_state else []

    def arg(self, path):
        if not self.prefix:
            return path
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def run(self, *arguments, files=()):
        command = self.prefix + [self.exe] + list(arguments) + [self.arg(f) for f in files]
        done = subprocess.run(command, capture_output=True, timeout=600)
        if self.prefix and done.returncode not in (0, 1, 2):
            # The program only ends with 0, 1 or 2. Once, in a session whose
            # prefix had just been made, a run under Wine ended without any
            # output; the same run again tells Wine's hiccup from a crash,
            # which would happen again.
            print("note: under Wine, %s ended with %d, %r; running it again"
                  % (arguments, done.returncode, done.stderr[:300]), file=sys.stderr)
            done = subprocess.run(command, capture_output=True, timeout=600)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


# ---- every row against pefile ---------------------------------------------

# Field widths in hex digits, from the PE/COFF standard's layouts.
DOS = [("e_magic", 4), ("e_cblp", 4), ("e_cp", 4), ("e_crlc", 4), ("e_cparhdr", 4),
       ("e_minalloc", 4), ("e_maxalloc", 4), ("e_ss", 4), ("e_sp", 4), ("e_csum", 4),
       ("e_ip", 4), ("e_cs", 4), ("e_lfarlc", 4), ("e_ovno", 4), ("e_res", 0),
       ("e_oemid", 4), ("e_oeminfo", 4), ("e_res2", 0), ("e_lfanew", 8)]
FILE = [("Machine", 4), ("NumberOfSections", 4), ("TimeDateStamp", 8),
        ("PointerToSymbolTable", 8), ("NumberOfSymbols", 8), ("SizeOfOptionalHeader", 4),
        ("Characteristics", 4)]


def optional_fields(plus):
    wide = 16 if plus else 8
    fields = [("Magic", 4), ("MajorLinkerVersion", 2), ("MinorLinkerVersion", 2),
              ("SizeOfCode", 8), ("SizeOfInitializedData", 8), ("SizeOfUninitializedData", 8),
              ("AddressOfEntryPoint", 8), ("BaseOfCode", 8)]
    if not plus:
        fields.append(("BaseOfData", 8))
    fields += [("ImageBase", wide), ("SectionAlignment", 8), ("FileAlignment", 8),
               ("MajorOperatingSystemVersion", 4), ("MinorOperatingSystemVersion", 4),
               ("MajorImageVersion", 4), ("MinorImageVersion", 4), ("MajorSubsystemVersion", 4),
               ("MinorSubsystemVersion", 4), ("Win32VersionValue", 8), ("SizeOfImage", 8),
               ("SizeOfHeaders", 8), ("CheckSum", 8), ("Subsystem", 4), ("DllCharacteristics", 4),
               ("SizeOfStackReserve", wide), ("SizeOfStackCommit", wide),
               ("SizeOfHeapReserve", wide), ("SizeOfHeapCommit", wide), ("LoaderFlags", 8),
               ("NumberOfRvaAndSizes", 8)]
    return fields


# pefile's name for a field the standard names otherwise.
PEFILE_NAMES = {"Win32VersionValue": "Reserved1"}

DIRECTORIES = ["Export", "Import", "Resource", "Exception", "Certificate", "BaseRelocation",
               "Debug", "Architecture", "GlobalPtr", "TLS", "LoadConfig", "BoundImport", "IAT",
               "DelayImport", "CLRRuntimeHeader", "Reserved"]


def hexd(value, digits):
    return "%0*X" % (digits, value)


def words(raw):
    return "".join(hexd(int.from_bytes(raw[i:i + 2], "little"), 4) for i in range(0, len(raw), 2))


def names_for(table, prefix, value):
    """pefile's names for `value`, without the constant prefix."""
    return {k[len(prefix):] for k, v in table.items()
            if isinstance(k, str) and k.startswith(prefix) and v == value}


# pefile spells one flag as older headers did.
SPELLING = {"AGGRESIVE_WS_TRIM": "AGGRESSIVE_WS_TRIM"}


# Bits the standard reserves, which pefile knows by older names and the
# command shows as a number.
RESERVED = {"IMAGE_FILE_": 0x0040, "IMAGE_DLLCHARACTERISTICS_": 0x000F,
            "IMAGE_SCN_": 0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x0400 | 0x4000 | 0x10000}


def check_flags(meaning, table, prefix, value, where, align=False):
    """Each set bit is shown by one of pefile's names for it, or, where
    pefile has none or only an old name for a reserved bit, in the number
    shown for the bits left over. Section alignment is a 4-bit number."""
    shown = set(meaning.split("|")) if meaning != "none" else set()
    named = {s for s in shown if not s.startswith("0x")}
    numbers = sum(int(s, 16) for s in shown if s.startswith("0x"))
    expect((value == 0) == (meaning == "none"), "%s: %s for %x" % (where, meaning, value))
    parts = []
    if align and value & 0x00F00000:
        parts.append((value & 0x00F00000,
                      names_for(table, prefix, value & 0x00F00000) - {"ALIGN_MASK"}))
    for bit in range(32):
        mask = 1 << bit
        if value & mask and not (align and mask & 0x00F00000):
            parts.append((mask, {SPELLING.get(n, n) for n in names_for(table, prefix, mask)}))
    accounted, left_over = set(), 0
    for mask, alternatives in parts:
        hit = alternatives & named
        if hit:
            accounted |= hit
            continue
        left_over |= mask
        expect(not alternatives or mask & RESERVED[prefix] == mask,
               "%s: %s leaves out %s" % (where, meaning, sorted(alternatives)))
    expect(named == accounted, "%s: %s names %s" % (where, meaning, sorted(named - accounted)))
    expect(numbers == left_over, "%s: %s, bits left over %x" % (where, meaning, left_over))


def expected_tables(pe, path):
    data = pe.__data__
    plus = pe.OPTIONAL_HEADER.Magic == 0x20B
    dos = pe.DOS_HEADER
    rows = {"dos_header": [], "file_header": [], "optional_header": [],
            "data_directories": [], "sections": []}
    for name, digits in DOS:
        value = getattr(dos, name)
        rows["dos_header"].append((name, [words(value) if digits == 0 else hexd(value, digits)]))
    for name, digits in FILE:
        rows["file_header"].append((name, [hexd(getattr(pe.FILE_HEADER, name), digits)]))
    for name, digits in optional_fields(plus):
        value = getattr(pe.OPTIONAL_HEADER, PEFILE_NAMES.get(name, name))
        rows["optional_header"].append((name, [hexd(value, digits)]))
    # Always 16 entries; pefile lists NumberOfRvaAndSizes of them, so the raw
    # bytes give the rest.
    directory_at = pe.OPTIONAL_HEADER.get_file_offset() + (112 if plus else 96)
    for i, name in enumerate(DIRECTORIES):
        if i < len(pe.OPTIONAL_HEADER.DATA_DIRECTORY):
            entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[i]
            rva, size = entry.VirtualAddress, entry.Size
        else:
            rva = int.from_bytes(data[directory_at + 8 * i:directory_at + 8 * i + 4], "little")
            size = int.from_bytes(data[directory_at + 8 * i + 4:directory_at + 8 * i + 8], "little")
        rows["data_directories"].append((name, [hexd(rva, 8), hexd(size, 8)]))
    for i, s in enumerate(pe.sections):
        name = s.Name.split(b"\0")[0].decode("latin-1")
        rows["sections"].append((str(i + 1), [name, hexd(s.VirtualAddress, 8),
                                             hexd(s.Misc_VirtualSize, 8),
                                             hexd(s.PointerToRawData, 8),
                                             hexd(s.SizeOfRawData, 8),
                                             hexd(s.Characteristics, 8)]))
    return rows


def check_meanings(pe, tables, where):
    def meaning(table, name):
        for row in tables[table]["rows"]:
            if row["name"] == name:
                return row["meanings"][0]
        return None

    machine = pe.FILE_HEADER.Machine
    known = names_for(pefile.MACHINE_TYPE, "IMAGE_FILE_MACHINE_", machine)
    expect(meaning("file_header", "Machine") in (known or {"unknown"}),
           "%s: Machine %s" % (where, meaning("file_header", "Machine")))
    subsystem = names_for(pefile.SUBSYSTEM_TYPE, "IMAGE_SUBSYSTEM_", pe.OPTIONAL_HEADER.Subsystem)
    expect(meaning("optional_header", "Subsystem") in (subsystem or {"unknown"}),
           "%s: Subsystem %s" % (where, meaning("optional_header", "Subsystem")))
    magic = {0x10B: "PE32", 0x20B: "PE32+"}[pe.OPTIONAL_HEADER.Magic]
    expect(meaning("optional_header", "Magic") == magic, "%s: Magic" % where)
    stamp = datetime.datetime.fromtimestamp(pe.FILE_HEADER.TimeDateStamp, datetime.timezone.utc)
    expect(meaning("file_header", "TimeDateStamp") == stamp.strftime("%Y-%m-%d %H:%M:%S UTC"),
           "%s: TimeDateStamp %s" % (where, meaning("file_header", "TimeDateStamp")))
    check_flags(meaning("file_header", "Characteristics"), pefile.IMAGE_CHARACTERISTICS,
                "IMAGE_FILE_", pe.FILE_HEADER.Characteristics, where + " Characteristics")
    check_flags(meaning("optional_header", "DllCharacteristics"), pefile.DLL_CHARACTERISTICS,
                "IMAGE_DLLCHARACTERISTICS_", pe.OPTIONAL_HEADER.DllCharacteristics,
                where + " DllCharacteristics")
    for row, s in zip(tables["sections"]["rows"], pe.sections):
        check_flags(row["meanings"][0], pefile.SECTION_CHARACTERISTICS, "IMAGE_SCN_",
                    s.Characteristics, "%s section %s" % (where, row["name"]), align=True)


def check_rows_against_pefile(program, files):
    status, out, err = program.run("--show", "--decode", "--format=json", files=files)
    if not expect(status == 0, "--show of %d files: status %d, %s" % (len(files), status, err[:500])):
        return
    document = json.loads(out)
    expect(len(document["results"]) == len(files), "one result per file")
    rows_checked = 0
    imports_checked = 0
    for path, result in zip(files, document["results"]):
        where = os.path.basename(path)
        pe = pefile.PE(path, fast_load=True)
        # The command reads section headers right behind the fixed-size NT
        # headers record; pefile reads them where SizeOfOptionalHeader says.
        standard = 0xF0 if pe.OPTIONAL_HEADER.Magic == 0x20B else 0xE0
        if not expect(pe.FILE_HEADER.SizeOfOptionalHeader == standard,
                      "%s: an optional header of unusual size" % where):
            continue
        info = result["files"][0]
        expect(info["layout"] == ("PE32+" if pe.OPTIONAL_HEADER.Magic == 0x20B else "PE32"),
               "%s: layout" % where)
        expect(info["import_directory"] == (pe.OPTIONAL_HEADER.DATA_DIRECTORY[1].Size > 0),
               "%s: import directory" % where)
        tables = {t["name"]: t for t in result["tables"]}
        for table, rows in expected_tables(pe, path).items():
            got = [(r["name"], r["values"][0]) for r in tables[table]["rows"]]
            if got != rows:
                for g, e in zip(got + [None] * len(rows), rows + [None] * len(got)):
                    if g != e:
                        fail("%s %s: shown %s, pefile %s" % (where, table, g, e))
                        break
            rows_checked += len(rows)
        check_meanings(pe, tables, where)
        imports_checked += check_import_rows(pe, result, where)
    print("%d files, %d rows checked against pefile; imports of %d" %
          (len(files), rows_checked, imports_checked))


def check_import_rows(pe, result, where):
    """The imports table against pefile's import directory: its import hash,
    and each DLL once (however many descriptors name it, in any case) with
    all its functions and its descriptors counted."""
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    descriptors = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    rows = [(r["name"], r["values"][0]) for t in result["structures"] if t["name"] == "imports"
            for r in t["rows"]]
    if not descriptors:
        return 0
    expected = [("Import hash", pe.get_imphash())]
    dlls = {}
    for entry in descriptors:
        dlls.setdefault(entry.dll.decode().lower(), []).append(entry)
    total = len(descriptors)
    expected.append(("DLLs", "%d (%d descriptors)" % (len(dlls), total) if total != len(dlls)
                     else str(len(dlls))))
    plural = lambda n, what: "%d %s%s" % (n, what, "" if n == 1 else "s")
    for dll, entries in dlls.items():
        functions = [imp for entry in entries for imp in entry.imports]
        value = plural(len(functions), "function")
        if len(entries) > 1:
            value += ", " + plural(len(entries), "descriptor")
        expected.append((dll, value))
        seen = {}
        for imp in functions:
            key = "%s %s" % (dll, "ordinal %d" % imp.ordinal if imp.import_by_ordinal
                             else imp.name.decode())
            seen[key] = seen.get(key, 0) + 1
            expected.append((key if seen[key] == 1 else "%s #%d" % (key, seen[key]),
                             "by ordinal" if imp.import_by_ordinal else "hint %04X" % imp.hint))
    if rows != expected:
        for got, theirs in zip(rows + [None] * len(expected), expected + [None] * len(rows)):
            if got != theirs:
                fail("%s imports: shown %s, pefile %s" % (where, got, theirs))
                break
    return 1


# ---- the process: statuses, messages, formats -----------------------------

def check_bytes_against_pefile(program, files):
    """Pairs of real files compared byte for byte: the regions of each file
    must cover it whole, once, each section's raw data where pefile puts it,
    and every digest given must be the SHA-256 of those bytes; the differing
    byte count must be what a plain comparison of the regions finds."""
    pairs = list(zip(files[0::2], files[1::2]))[:40]
    checked = 0
    for a, b in pairs:
        status, out, err = program.run("--format=json", files=[a, b])
        if not expect(out.startswith("{"), "JSON of %s, %s: %r" % (a, b, err)):
            continue
        result = json.loads(out)["results"][0]
        if result["bytes"] is None:
            expect(result["status"] == "trouble", "%s, %s: no bytes compared" % (a, b))
            continue
        data = [open(f, "rb").read() for f in (a, b)]
        pes = [pefile.PE(f, fast_load=True) for f in (a, b)]
        regions = result["bytes"]["regions"]
        for side in (0, 1):
            spans = sorted((r["files"][side]["offset"], r["files"][side]["size"])
                           for r in regions if r["files"][side] is not None)
            at = 0
            for offset, size in spans:
                expect(offset == at, "%s: regions leave a gap or overlap at %#x" % (a, at))
                at = offset + size
            expect(at == len(data[side]), "%s: regions end at %#x of %#x" % (a, at, len(data[side])))
        for r in regions:
            if r["kind"] == "section" and r["files"][0] is not None:
                section = pes[0].sections[r["section"] - 1]
                start = section.PointerToRawData
                expect(r["files"][0]["offset"] >= start and
                       r["files"][0]["offset"] + r["files"][0]["size"] <=
                       start + section.SizeOfRawData,
                       "%s: %s outside pefile's raw data" % (a, r["name"]))
            pieces = [data[s][f["offset"]:f["offset"] + f["size"]] if f else b""
                      for s, f in enumerate(r["files"])]
            differing = sum(x != y for x, y in zip(pieces[0], pieces[1])) + \
                abs(len(pieces[0]) - len(pieces[1]))
            expect(r["differing_bytes"] == differing,
                   "%s vs %s, %s: %d bytes differ, %d said" % (a, b, r["name"], differing,
                                                                r["differing_bytes"]))
            for s, f in enumerate(r["files"]):
                if f is not None and f["sha256"] is not None:
                    expect(f["sha256"] == hashlib.sha256(pieces[s]).hexdigest(),
                           "%s: %s digest" % ((a, b)[s], r["name"]))
            expect((r["differing_bytes"] > 0) == (r["files"][0] is not None and
                                                  r["files"][0]["sha256"] is not None or
                                                  r["files"][1] is not None and
                                                  r["files"][1]["sha256"] is not None),
                   "%s: digests given exactly where bytes differ" % r["name"])
        expect((result["status"] == "same") == (data[0] == data[1]),
               "%s, %s: %s, but cmp says %s" % (a, b, result["status"],
                                                "same" if data[0] == data[1] else "different"))
        checked += 1
    print("%d pairs compared byte for byte and checked" % checked)

    # A copy with one byte of code changed is a different program, whatever
    # else is ignored; the report names the section and the byte's place.
    pe = pefile.PE(files[0], fast_load=True)
    text = next(s for s in pe.sections if s.Characteristics & 0x20000000 and s.SizeOfRawData)
    offset = text.PointerToRawData + text.SizeOfRawData // 2
    with tempfile.TemporaryDirectory() as folder:
        changed = os.path.join(folder, os.path.basename(files[0]))
        data = bytearray(open(files[0], "rb").read())
        data[offset] ^= 0x01
        open(changed, "wb").write(data)
        for options in ([], ["--reproducible"], ["--reproducible", "--only-differences"]):
            status, out, _ = program.run(*options, files=[files[0], changed])
            name = text.Name.rstrip(b"\0").decode()
            expect(status == 1 and "1 byte differs in 1 region." in out and
                   "(%s): 1 byte differs" % name in out and ("%#X" % offset)[2:] in out,
                   "one byte of %s changed, %s: %d %r" % (name, options, status, out[-600:]))


def check_input_forms(program, a, b):
    """What diff and cmp read, read alike: "-" and /dev/stdin from a pipe or
    a redirected file, a process substitution, a FIFO."""
    exe = shlex.quote(program.exe)
    qa, qb = shlex.quote(a), shlex.quote(b)
    for shell, status, verdict in [
            ("cat %s | %s -q - %s" % (qa, exe, qa), 0, "- and %s: identical" % a),
            ("%s -q - %s < %s" % (exe, qa, qb), 1, "- and %s: different" % a),
            ("cat %s | %s -q /dev/stdin %s" % (qa, exe, qa), 0,
             "/dev/stdin and %s: identical" % a),
            ("%s -q <(cat %s) %s" % (exe, qa, qa), 0, None),
            ("%s -s <(cat %s) %s" % (exe, qa, qb), 1, ""),
            ("%s --show --format=json - < %s" % (exe, qa), 0, None)]:
        done = subprocess.run(["bash", "-c", shell], capture_output=True, timeout=120)
        out = done.stdout.decode("utf-8")
        expect(done.returncode == status and done.stderr == b"" and
               (verdict is None or out == (verdict + "\n" if verdict else "")),
               "%s: %d %r %r" % (shell, done.returncode, out[:200], done.stderr[:300]))
    with tempfile.TemporaryDirectory() as folder:
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        writer = subprocess.Popen(["bash", "-c", "cat %s > %s" % (shlex.quote(a), shlex.quote(fifo))])
        status, out, err = program.run("-q", files=[fifo, a])
        writer.wait(timeout=60)
        expect(status == 0 and out == "%s and %s: identical\n" % (fifo, a),
               "a FIFO: %d %r %r" % (status, out, err))


def check_process(program, linked, files):
    a, b = files[0], files[1]
    status, out, err = program.run(files=[a, a])
    expect(status == 0 and out.endswith("No differences.\nVerdict: identical (every byte is the same).\n")
           and err == "",
           "a file against itself: %d %r" % (status, err))
    status, out, err = program.run("--decode", files=[a, b])
    expect(status == 1 and "rows differ;" in out and "bytes differ in" in out,
           "two DLLs differ: %d" % status)
    if not program.prefix:
        check_input_forms(program, a, b)

    with tempfile.TemporaryDirectory() as folder:
        text = os.path.join(folder, "notes.txt")
        with open(text, "w") as f:
            f.write("just words, and more than sixty-four bytes of them, for the DOS header\n")
        missing = os.path.join(folder, "missing.dll")
        for bad, reason in [(text, "not a PE file: no MZ signature at offset 0"),
                            (missing, None)]:
            status, out, err = program.run(files=[a, bad])
            prefix = "twinlens-diff: %s: " % program.arg(bad)
            expect(status == 2 and out == "" and err.startswith(prefix) and err.count("\n") == 1,
                   "trouble: %d %r" % (status, err))
            if reason:
                expect(err == prefix + reason + "\n", "reason: %r" % err)
        status, out, err = program.run("--format=yaml", files=[a, b])
        expect(status == 2 and err.count("\n") == 1, "bad format: %d %r" % (status, err))

        # Non-ASCII names, through the real command line and file API.
        one = os.path.join(folder, "样本 α.dll")
        two = os.path.join(folder, "файл ü.dll")
        shutil.copy(a, one)
        shutil.copy(a, two)
        status, out, err = program.run(files=[one, two])
        expect(status == 0 and ("File 1: %s (PE32" % program.arg(one)) in out,
               "non-ASCII paths: %d %r %r" % (status, out[:200], err))
        status, out, err = program.run(files=[one, os.path.join(folder, "缺失.dll")])
        expect(status == 2 and program.arg(os.path.join(folder, "缺失.dll")) in err,
               "a missing non-ASCII path is named: %r" % err)

    # A report that cannot be written (a full disk) is trouble, not success.
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            command = program.prefix + [program.exe, program.arg(a), program.arg(a)]
            done = subprocess.run(command, stdout=full, stderr=subprocess.PIPE, timeout=600)
        err = done.stderr.decode("utf-8")
        expect(done.returncode == 2 and err.startswith("twinlens-diff: standard output: ")
               and err.count("\n") == 1, "a full disk: %d %r" % (done.returncode, err))

    # JSON and CSV of one comparison, each read back with its own parser.
    status, out, err = program.run("--decode", "--format=json", files=[a, b])
    if not expect(out.startswith("{"), "JSON of two DLLs: status %d, %r, %r" % (status, out[:200], err)):
        return
    document = json.loads(out)
    rows = [(t["name"], r) for t in document["results"][0]["tables"] for r in t["rows"]]
    status_csv, out_csv, _ = program.run("--decode", "--format=csv", files=[a, b])
    expect(status == status_csv == 1, "JSON and CSV statuses")
    lines = list(csv.reader(io.StringIO(out_csv, newline="")))
    expect(lines[0] == ["table", "name", "column", "file1", "file2", "differs", "ignored",
                        "file1_meaning", "file2_meaning", "change"], "CSV header %s" % lines[0])
    # Tidy: a line per value, every one of them what the JSON says.
    result = document["results"][0]
    want = []
    word = lambda value: str(value).lower()
    for table in result["tables"]:
        last = len(table["columns"]) - 1
        for row in table["rows"]:
            for c, column in enumerate(table["columns"]):
                values = [(v[c] if v is not None else "") for v in row["values"]]
                differs = row["differs"] and (None in row["values"] or values[0] != values[1])
                want.append([table["name"], row["name"], column, values[0], values[1], word(differs),
                             word(row["ignored"])] +
                            (row["meanings"] + [row["change"] or ""] if c == last else ["", "", ""]))
    for table in result["structures"]:
        for row in table["rows"]:
            want.append([table["name"], row["name"], "Value", row["values"][0] or "",
                         row["values"][1] or "", word(row["differs"]), word(row["ignored"]), "", "",
                         row["note"] or ""])
    for region in result["bytes"]["regions"]:
        if region["differing_bytes"] == 0:
            continue
        flags = [word(region["differs"]), word(not region["differs"])]
        files = region["files"]
        for column in ("offset", "size", "sha256"):
            want.append(["bytes", region["name"], column] +
                        [str(f[column]) if f is not None and f[column] is not None else ""
                         for f in files] + flags + ["", "", ""])
        for column in ("differing_bytes", "ignored_bytes"):
            want.append(["bytes", region["name"], column, "", ""] + flags +
                        ["", "", str(region[column])])
    for noise in result["bytes"]["rebuild_noise"]:
        for column in ("bytes", "why", "remedy"):
            want.append(["rebuild_noise", noise["what"], column, "", "", "true", "false", "", "",
                         str(noise[column] or "")])
    want.append(["verdict", "verdict", "Value", "", "", word(result["verdict"] == "different"),
                 "false", "", "", result["verdict"]])
    expect(len(lines) - 1 == len(want), "CSV lines: %d, JSON values: %d" % (len(lines) - 1, len(want)))
    for line, wanted in zip(lines[1:], want):
        if not expect(line == wanted, "CSV %s != JSON %s" % (line, wanted)):
            break
    regions = result["bytes"]["regions"]
    differing = sum(1 for _, r in rows if r["differs"])
    expect(document["results"][0]["differences"] == differing > 0, "JSON counts its differences")

    # Markdown: every table line has as many cells as its heading.
    _, out_md, _ = program.run("--decode", "--format=markdown", files=[a, b])
    cells = None
    marked = 0
    for line in out_md.splitlines():
        if not line.startswith("|"):
            cells = None
            continue
        count = len(re.findall(r"(?<!\\)\|", line)) - 1
        cells = cells if cells is not None else count
        expect(count == cells, "Markdown row with %d cells, heading %d: %s" % (count, cells, line))
        marked += line.startswith("| ≠ |")
    counted = len([r for r in regions if r["differs"]])
    structures = sum(1 for t in result["structures"] for r in t["rows"] if r["differs"])
    expect(marked == differing + structures + counted,
           "Markdown marks %d rows and regions, JSON %d + %d + %d differ"
           % (marked, differing, structures, counted))

    # Two builds of one source: time stamp and checksum apart, then a real field.
    one, two, other = (os.path.join(linked, n) for n in ("rebuild-1.exe", "rebuild-2.exe",
                                                          "rebuild-other.exe"))
    expect(program.run(files=[one, two])[0] == 1, "rebuilds differ without --reproducible")
    status, out, _ = program.run("--reproducible", "--only-differences", files=[one, two])
    expect(status == 0 and "No differences (2 rows and " in out,
           "rebuilds are the same: %d %r" % (status, out))
    status, out, _ = program.run("--reproducible", "--only-differences", files=[one, other])
    expect(status == 1 and "SizeOfStackReserve" in out, "a real change shows: %d" % status)


def structure_rows(result, name):
    for table in result["structures"]:
        if table["name"] == name:
            return {row["name"]: row["values"] for row in table["rows"]}
    return {}


def check_structures_against_pefile(program, files):
    """The command's decoded CodeView records and debug entries of files that
    other linkers made, against pefile's; a signed copy's signature against
    what openssl says of its signer; a copy signed again, compared with
    --reproducible, is equivalent."""
    checked = 0
    for path in files:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
        status, out, err = program.run("--show", "--format=json", files=[path])
        if not expect(status == 0, "--show %s: %d %r" % (path, status, err)):
            continue
        result = json.loads(out)["results"][0]
        debug = structure_rows(result, "debug_directory")
        codeview = structure_rows(result, "codeview")
        entries = getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
        expect(len([n for n in debug if n.endswith(" Type")]) == len(entries),
               "%s: %d debug entries, pefile %d" % (path, len(debug), len(entries)))
        for entry in entries:
            theirs = entry.entry
            if theirs is None or not hasattr(theirs, "Signature_Data1"):
                continue
            guid = uuid.UUID(fields=(theirs.Signature_Data1, theirs.Signature_Data2,
                                     theirs.Signature_Data3, theirs.Signature_Data4,
                                     theirs.Signature_Data5, theirs.Signature_Data6_value))
            expect(codeview.get("GUID") == ["{%s}" % str(guid).upper()],
                   "%s: GUID %s" % (path, codeview.get("GUID")))
            expect(codeview.get("Age") == [str(theirs.Age)], "%s: age" % path)
            expect(codeview.get("PDB path") == [theirs.PdbFileName.rstrip(b"\0").decode()],
                   "%s: PDB path %s" % (path, codeview.get("PDB path")))
            checked += 1
    print("%d CodeView records checked against pefile" % checked)


def check_signature(program, sample, folder):
    """A copy signed twice by osslsigncode at two times: the signature rows
    say what openssl says of the signer, and with --reproducible the two
    copies and the unsigned file are equivalent."""
    if not shutil.which("osslsigncode"):
        fail("osslsigncode is needed for the signature check")
        return
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/C=DE/O=Twinlens Checks/CN=Check Signer",
                    "-set_serial", "0x1234"], check=True, capture_output=True)
    signed = []
    for n, when in enumerate(("1700000000", "1800000000")):
        out = os.path.join(folder, "signed-%d.exe" % n)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-st", when,
                        "-in", sample, "-out", out], check=True, capture_output=True)
        signed.append(out)
    status, out, _ = program.run("--show", "--format=json", files=[signed[0]])
    rows = structure_rows(json.loads(out)["results"][0], "signature")
    subject = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-subject", "-nameopt",
                              "RFC2253"], capture_output=True, text=True).stdout
    expect(rows.get("Signer subject") == [subject.split("=", 1)[1].strip()],
           "signer subject %s, openssl %r" % (rows.get("Signer subject"), subject))
    expect(rows.get("Signer serial number") == ["1234"], "serial %s" % rows.get("Signer serial number"))
    expect(rows.get("Signing time") == ["2023-11-14 22:13:20 UTC"], "time %s" % rows.get("Signing time"))
    for pair in ([signed[0], signed[1]], [sample, signed[0]]):
        status, out, _ = program.run(files=pair)
        expect(status == 1 and "Verdict: different. Every byte that differs is rebuild noise" in out,
               "%s: a new signature alone: %d %r" % (pair, status, out[-300:]))
        status, out, _ = program.run("--reproducible", files=pair)
        expect(status == 0 and out.endswith(
            "Verdict: equivalent (every byte that differs is rebuild noise).\n"),
               "%s --reproducible: %d %r" % (pair, status, out[-300:]))
    print("signed copies checked")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", metavar="STATE")
    parser.add_argument("--wine-run")
    parser.add_argument("--linked", required=True)
    parser.add_argument("--structures", nargs="*", default=[],
                        help="files with debug directories that other linkers made")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    program = Program(options.program, options.wine, options.wine_run)

    files = sorted(f for pattern in options.files for f in glob.glob(pattern))
    if not expect(len(files) >= 2, "real files: %s" % options.files):
        return 1
    linked = [os.path.join(options.linked, n) for n in sorted(os.listdir(options.linked))
              if n.endswith((".exe", ".dll"))]
    check_rows_against_pefile(program, files + linked)
    check_process(program, options.linked, files)
    check_bytes_against_pefile(program, files)
    if options.structures:
        check_structures_against_pefile(program, options.structures)
    if not program.prefix:
        with tempfile.TemporaryDirectory() as folder:
            check_signature(program, os.path.join(options.linked, "rebuild-1.exe"), folder)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

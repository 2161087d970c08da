"""Holds the resource readers' records, as dump_resources prints them (one
JSON line a file), against pefile (Debian's python3-pefile), which shares
nothing with Twinlens: the tree's tables (fields, places, time stamps), every
leaf's path (type, name or id, language), data entry and data (its place, and
SHA-256 over the bytes pefile gives against SHA-256 over the bytes of our
span, both hashed here with hashlib), the version resource (the fixed file
info, every string of every StringTable, the translations) and the manifest's
lines, decoded here with Python's codecs. The string tables are also walked
here with struct, since pefile reads only the first of several.

The files: every PE file in the FOLDERs (Wine's DLLs and programs, 32- and
64-bit), and the test builder's files that carry what Wine's lack
(non-ASCII names and strings, a second string table, BOMs on manifests).

Usage: check_resources.py --dump EXE FOLDER...
"""

import argparse
import hashlib
import struct
import subprocess
import sys
import tempfile

import pefile

from check_common import dump, expect_equal, fail, failures, pe_files


# ---- the tree ---------------------------------------------------------------

TABLE_FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion",
                "NumberOfNamedEntries", "NumberOfIdEntries"]
DATA_FIELDS = ["OffsetToData", "Size", "CodePage", "Reserved"]
# winuser.h's RT_ numbers, written out here rather than taken from pefile.
TYPE_NAMES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING",
              7: "FONTDIR", 8: "FONT", 9: "ACCELERATOR", 10: "RCDATA", 11: "MESSAGETABLE",
              12: "GROUP_CURSOR", 14: "GROUP_ICON", 16: "VERSION", 17: "DLGINCLUDE",
              19: "PLUGPLAY", 20: "VXD", 21: "ANICURSOR", 22: "ANIICON", 23: "HTML",
              24: "MANIFEST"}


def step(entry):
    if entry.name is not None:
        return {"name": entry.name.string.decode("utf-8")}
    return {"id": entry.id}


def walk(pe, directory, offset, path, tables, leaves):
    """pefile's tree as dump_resources lays it out: tables depth-first from
    the root, leaves in the order met."""
    struct = directory.struct
    tables.append({"fields": {f: getattr(struct, f) for f in TABLE_FIELDS},
                   "offset": offset,
                   "path": list(path),
                   "span": [struct.get_file_offset(), 16],
                   "time_date_stamp": [struct.get_file_offset() + 4, 4],
                   "entries": [struct.get_file_offset() + 16, 8 * len(directory.entries)]})
    for entry in directory.entries:
        path.append(step(entry))
        if hasattr(entry, "directory"):
            walk(pe, entry.directory, entry.struct.OffsetToDirectory, path, tables, leaves)
        else:
            data = entry.data.struct
            first = path[0]
            leaves.append({"path": list(path),
                           "type_name": TYPE_NAMES.get(first.get("id")),
                           "fields": {f: getattr(data, f) for f in DATA_FIELDS},
                           "span": [data.get_file_offset(), 16],
                           "data": [pe.get_offset_from_rva(data.OffsetToData), data.Size]})
        path.pop()


def check_tree(record, pe, data, counts):
    name = record["file"]
    ours = record["resources"]
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
    expect_equal(ours["present"], bool(directory.VirtualAddress or directory.Size),
                 name + " resource directory present")
    expect_equal(ours["notes"], [], name + " resource notes")
    theirs = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if theirs is None:
        expect_equal(ours["tables"], [], name + " resource tables")
        return
    tables, leaves = [], []
    walk(pe, theirs, 0, [], tables, leaves)
    expect_equal(ours["root_time_date_stamp"], tables[0]["time_date_stamp"],
                 name + " root TimeDateStamp's place")
    if len(ours["tables"]) != len(tables) or len(ours["leaves"]) != len(leaves):
        fail("%s: %d tables and %d leaves, pefile %d and %d" %
             (name, len(ours["tables"]), len(ours["leaves"]), len(tables), len(leaves)))
        return
    for index, (mine, expected) in enumerate(zip(ours["tables"], tables)):
        expect_equal(mine, expected, "%s resource table %d" % (name, index))
    counts["tables"] += len(tables)
    for index, (mine, expected) in enumerate(zip(ours["leaves"], leaves)):
        what = "%s resource leaf %d %r" % (name, index, expected["path"])
        expect_equal(mine, expected, what)
        rva, size = expected["fields"]["OffsetToData"], expected["fields"]["Size"]
        offset, held = mine["data"]
        expect_equal(hashlib.sha256(data[offset:offset + held]).hexdigest(),
                     hashlib.sha256(pe.get_data(rva, size)).hexdigest(), what + " SHA-256")
        counts["leaves hashed"] += 1
        counts["named steps"] += sum(1 for s in expected["path"] if "name" in s)


# ---- the version resource -------------------------------------------------------

FIXED_FIELDS = ["Signature", "StrucVersion", "FileVersionMS", "FileVersionLS",
                "ProductVersionMS", "ProductVersionLS", "FileFlagsMask", "FileFlags", "FileOS",
                "FileType", "FileSubtype", "FileDateMS", "FileDateLS"]


def version_text(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def align4(at):
    return (at + 3) & ~3


def utf16_until_zero(blob, at, end):
    units = []
    while at + 2 <= end:
        (unit,) = struct.unpack_from("<H", blob, at)
        if unit == 0:
            break
        units.append(unit)
        at += 2
    return bytes(struct.pack("<%dH" % len(units), *units)).decode("utf-16-le"), at + 2


def children(blob, at):
    """The blocks inside the block at `at`: (start, end, key, value's start)."""
    length, value_length, _ = struct.unpack_from("<HHH", blob, at)
    key, key_end = utf16_until_zero(blob, at + 6, at + length)
    position = align4(align4(key_end) + value_length)
    while position + 6 <= at + length:
        child_length = struct.unpack_from("<H", blob, position)[0]
        child_key, child_key_end = utf16_until_zero(blob, position + 6, position + child_length)
        yield position, position + child_length, child_key, align4(child_key_end)
        position = align4(position + child_length)


def string_tables(blob):
    """Every StringTable's key and strings, walked with struct."""
    tables = []
    for start, _, key, _ in children(blob, 0):
        if key != "StringFileInfo":
            continue
        for table_start, _, table_key, _ in children(blob, start):
            strings = []
            for _, end, string_key, value_at in children(blob, table_start):
                strings.append((string_key, utf16_until_zero(blob, value_at, end)[0]))
            tables.append((table_key, strings))
    return tables


def check_version(record, pe, data, counts):
    name = record["file"]
    ours = record["version"]
    expect_equal(ours["notes"], [], name + " version notes")
    infos = getattr(pe, "VS_VERSIONINFO", [])
    if not infos:
        expect_equal(ours["present"], False, name + " version resource present")
        return
    expect_equal(ours["present"], True, name + " version resource present")
    counts["version resources"] += 1
    fixed = pe.VS_FIXEDFILEINFO[0]
    expect_equal(ours["fixed"], {"dw" + f: getattr(fixed, f) for f in FIXED_FIELDS},
                 name + " VS_FIXEDFILEINFO")
    expect_equal(ours["file_version"], version_text(fixed.FileVersionMS, fixed.FileVersionLS),
                 name + " file version")
    expect_equal(ours["product_version"],
                 version_text(fixed.ProductVersionMS, fixed.ProductVersionLS),
                 name + " product version")
    # Every table, by the walk below; pefile's own as far as it reads them.
    leaf = [l for l in record["resources"]["leaves"] if l["path"][0].get("id") == 16][0]
    offset, size = leaf["data"]
    walked = string_tables(data[offset:offset + size])
    expect_equal([(t["key"], [tuple(s) for s in t["strings"]]) for t in ours["string_tables"]],
                 walked, name + " string tables, walked here")
    tables, translations = [], None
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            key = table.LangID.decode("utf-8")
            strings = {k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()}
            tables.append((key, strings))
        for var in getattr(info, "Var", []):
            if hasattr(var, "entry"):
                translations = (var.entry, var.ValueLength // 4)
    # pefile stops after the first table when the fixed info comes before
    # StringFileInfo (it holds a table's offset in the blob against
    # StringFileInfo's length): compare the tables it reads.
    expect_equal([t["key"] for t in ours["string_tables"]][:len(tables)],
                 [key for key, _ in tables], name + " StringTable keys")
    counts["string tables beyond pefile's"] += len(ours["string_tables"]) - len(tables)
    for mine, (key, strings) in zip(ours["string_tables"], tables):
        what = "%s StringTable %s" % (name, key)
        pairs = [tuple(s) for s in mine["strings"]]
        expect_equal(len(pairs), len(dict(pairs)), what + " keys once each")
        expect_equal(dict(pairs), strings, what + " strings")
        expect_equal([mine["language"], mine["code_page"]], [int(key[:4], 16), int(key[4:], 16)],
                     what + " language and code page")
        counts["version strings"] += len(pairs)
    # pefile keeps the last Translation pair of a Var, and its ValueLength.
    if translations is not None:
        (entry, count), = [translations]
        last = ours["translations"][-1] if ours["translations"] else None
        expect_equal(last and {b"Translation": "0x%04x 0x%04x" % tuple(last)}, entry,
                     name + " last translation")
        expect_equal(len(ours["translations"]), count, name + " translations")
        counts["translations"] += len(ours["translations"])


# ---- the manifest ----------------------------------------------------------------

def manifest_lines(raw):
    if raw.startswith(b"\xff\xfe"):
        text = raw[2:].decode("utf-16-le")
    else:
        text = raw[3:] if raw.startswith(b"\xef\xbb\xbf") else raw
        try:
            text = text.decode("utf-8")
        except UnicodeDecodeError:
            return None
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def check_manifest(record, pe, counts):
    name = record["file"]
    ours = record["manifest"]
    expect_equal(ours["notes"], [], name + " manifest notes")
    theirs = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    manifests = [e for e in theirs.entries if e.id == 24] if theirs else []
    if not manifests:
        expect_equal(ours["present"], False, name + " manifest present")
        return
    data = manifests[0].directory.entries[0].directory.entries[0].data.struct
    raw = pe.get_data(data.OffsetToData, data.Size)
    expect_equal(ours["lines"], manifest_lines(raw), name + " manifest lines")
    counts["manifests"] += 1
    counts["manifest lines"] += len(ours["lines"] or [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()

    files = [path for folder in args.folders for path in pe_files(folder)]
    with tempfile.TemporaryDirectory() as temp:
        subprocess.run([args.dump, "--write-samples", temp], check=True)
        built = pe_files(temp)
        files += built
        records, counts = check_all(args.dump, files)
    expect_equal(len(built), 2, "the builder's files")
    expect_equal(len(records), len(files), "records dumped")
    # What the files must have given, so that a check that ran over nothing
    # cannot pass. Measured: 1448 Wine files, 47913 leaves, 4006 named steps,
    # 468 version resources with 3798 strings, 75 manifests.
    for what, least in [("files", 1000), ("leaves hashed", 20000), ("named steps", 1000),
                        ("version resources", 400), ("version strings", 3000),
                        ("translations", 400), ("manifests", 50)]:
        if counts[what] < least:
            fail("only %d %s checked" % (counts[what], what))
    print("checked against pefile: " + ", ".join("%d %s" % (n, what) for what, n in counts.items()))
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    return 0


def check_all(program, files):
    records = dump(program, files)
    counts = {key: 0 for key in ["files", "tables", "leaves hashed", "named steps",
                                 "version resources", "version strings",
                                 "string tables beyond pefile's", "translations",
                                 "manifests", "manifest lines"]}
    for path, record in zip(files, records):
        expect_equal(record["file"], path, "the dump's order")
        try:
            pe = pefile.PE(path, fast_load=True)
        except pefile.PEFormatError:
            expect_equal(record["outcome"] == "complete", False, path + " read in full")
            continue
        if record["outcome"] != "complete":
            fail(path + ": not read in full, where pefile reads it")
            continue
        pe.parse_data_directories(directories=[2])
        counts["files"] += 1
        with open(path, "rb") as f:
            data = f.read()
        check_tree(record, pe, data, counts)
        check_version(record, pe, data, counts)
        check_manifest(record, pe, counts)
    return records, counts


if __name__ == "__main__":
    sys.exit(main())

"""Holds the structure readers' records, as dump_structures prints them (one
JSON line a file), against readers that share nothing with Twinlens: pefile
(Debian's python3-pefile) for the debug directory, the CodeView records, the
Rich header and the certificate table's place; Python's struct for the
WIN_CERTIFICATE headers and REPRO hashes, which pefile does not decode; and
osslsigncode's own copy of the signature it wrote.

The files: every PE file in the FOLDERs (Wine's DLLs), the files this build
linked with MinGW's ld and LLVM's lld-link (--linked), signed copies of some
of them made here with osslsigncode and a throwaway certificate, and the
test builder's files that carry what no real file here has (a Rich header as
Microsoft's linker writes it, NB10 and REPRO payloads, delay-load imports
of RVAs and of old virtual addresses, bound imports, imports by ordinal
from the DLLs pefile names ordinals of).

Usage: check_structures.py --dump EXE --linked DIR FOLDER...
"""

import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import uuid

import pefile

from check_common import dump, expect_equal, fail, failures, pe_files


# ---- the debug directory ---------------------------------------------------

DEBUG_FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion", "Type",
                "SizeOfData", "AddressOfRawData", "PointerToRawData"]
# The types pefile has no name for, by their winnt.h names.
NAMES_BEYOND_PEFILE = {17: "EMBEDDED_PORTABLE_PDB", 18: "SPGO", 19: "PDBCHECKSUM"}


def type_name(number):
    name = pefile.DEBUG_TYPE.get(number)
    if isinstance(name, str):
        return name[len("IMAGE_DEBUG_TYPE_"):]
    return NAMES_BEYOND_PEFILE.get(number, "unknown")


def path_bytes(pdb_file_name):
    """The path as pefile keeps it (every byte to SizeOfData), up to its terminator."""
    return pdb_file_name.split(b"\0")[0], b"\0" in pdb_file_name


def check_codeview(name, ours, theirs, data, offset):
    if theirs is None:
        expect_equal(ours, None, name + " CodeView record")
        return
    if ours is None:
        fail(name + ": no CodeView record where pefile has one")
        return
    if hasattr(theirs, "Signature_Data1"):
        expect_equal(ours["format"], "RSDS", name + " format")
        guid = uuid.UUID(fields=(theirs.Signature_Data1, theirs.Signature_Data2,
                                 theirs.Signature_Data3, theirs.Signature_Data4,
                                 theirs.Signature_Data5, theirs.Signature_Data6_value))
        expect_equal(ours["guid"], "{%s}" % str(guid).upper(), name + " GUID")
        fixed = 24
    else:
        expect_equal(ours["format"], "NB10", name + " format")
        expect_equal(ours["offset"], theirs.CvHeaderOffset, name + " offset")
        expect_equal(ours["signature"], theirs.Signature, name + " signature")
        fixed = 16
    expect_equal(ours["age"], theirs.Age, name + " age")
    path, terminated = path_bytes(getattr(theirs, "PdbFileName", b""))
    expect_equal(bytes.fromhex(ours["pdb_path"]), path, name + " PDB path")
    expect_equal(ours["terminated"], terminated, name + " PDB path's terminator")
    expect_equal(ours["fixed_fields"], [offset, fixed], name + " fixed fields")
    expect_equal(ours["pdb_path_span"], [offset + fixed, len(path) + int(terminated)],
                 name + " PDB path's place")
    expect_equal(data[offset + fixed:offset + fixed + len(path)], path, name + " path's bytes")


def check_debug(record, pe, data, counts):
    name = record["file"]
    ours = record["debug"]
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[6]
    expect_equal(ours["present"], bool(directory.VirtualAddress or directory.Size),
                 name + " debug directory present")
    pe.parse_data_directories(directories=[6])
    theirs = getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
    expect_equal(ours["notes"], [], name + " debug notes")
    if len(ours["entries"]) != len(theirs):
        fail("%s: %d debug entries, pefile %d" % (name, len(ours["entries"]), len(theirs)))
        return
    for index, (entry, debug) in enumerate(zip(ours["entries"], theirs)):
        what = "%s debug entry %d" % (name, index)
        counts["debug entries"] += 1
        for field in DEBUG_FIELDS:
            expect_equal(entry["fields"][field], getattr(debug.struct, field), what + " " + field)
        expect_equal(entry["span"], [debug.struct.get_file_offset(), 28], what + " place")
        expect_equal(entry["type_name"], type_name(debug.struct.Type), what + " type name")
        size, pointer = debug.struct.SizeOfData, debug.struct.PointerToRawData
        expect_equal(entry["payload"], [pointer, min(size, len(data) - pointer)]
                     if size and pointer else None, what + " payload")
        if debug.struct.AddressOfRawData:
            expect_equal(entry["mapped_offset"],
                         pe.get_offset_from_rva(debug.struct.AddressOfRawData),
                         what + " AddressOfRawData's offset")
        if debug.struct.Type == 2:
            counts["CodeView records"] += 1
            check_codeview(what, entry["codeview"], debug.entry, data, pointer)
        if debug.struct.Type == 16:
            counts["REPRO entries"] += 1
            payload = data[pointer:pointer + size]
            if size == 0:
                expect_equal(entry["repro"], None, what + " empty REPRO entry")
            else:
                length = struct.unpack_from("<I", payload)[0]
                expect_equal(entry["repro"], {"length": length,
                                              "hash": payload[4:4 + length].hex(),
                                              "hash_span": [pointer + 4, length]},
                             what + " REPRO hash")


# ---- the Rich header ---------------------------------------------------------

def rotate_left(value, by):
    by %= 32
    return ((value << by) | (value >> (32 - by))) & 0xFFFFFFFF


def linker_key(data, values):
    """The key Microsoft's linker computes for a header at 0x80."""
    key = 0x80
    for i in range(0x80):
        if not 0x3C <= i < 0x40:
            key += rotate_left(data[i], i)
    for product_build, count in zip(values[::2], values[1::2]):
        key += rotate_left(product_build, count)
    return key & 0xFFFFFFFF


def check_rich(record, pe, data, counts, from_builder):
    name = record["file"]
    ours = record["rich"]
    expect_equal(ours["notes"], [], name + " Rich header notes")
    theirs = pe.parse_rich_header()
    if theirs is None:
        expect_equal(ours["header"], None, name + " Rich header")
        return
    header = ours["header"]
    if header is None:
        fail(name + ": no Rich header where pefile finds one")
        return
    counts["Rich headers"] += 1
    key = struct.unpack("<I", theirs["key"])[0]
    expect_equal(header["key"], key, name + " Rich key")
    expect_equal(header["key"], theirs["checksum"], name + " Rich key against the padding's")
    values = []
    for entry in header["entries"]:
        values += [entry["product_id"] << 16 | entry["build"], entry["count"]]
    expect_equal(values, theirs["values"], name + " Rich entries")
    counts["Rich entries"] += len(header["entries"])
    expect_equal(header["span"], [0x80, len(theirs["raw_data"]) + 8], name + " Rich header's place")
    expect_equal(header["clear_span"], [0x80, len(theirs["raw_data"])], name + " hashed bytes' place")
    full = pefile.PE(name)
    expect_equal(hashlib.md5(bytes.fromhex(header["clear_bytes"])).hexdigest(),
                 full.get_rich_header_hash(), name + " Rich header hash")
    if from_builder:
        expect_equal(key, linker_key(data, values), name + " key as the linker computes it")


# ---- the certificate table -----------------------------------------------------

REVISIONS = {0x0100: "REVISION_1_0", 0x0200: "REVISION_2_0"}
TYPES = {1: "X509", 2: "PKCS_SIGNED_DATA", 3: "RESERVED_1", 4: "TS_STACK_SIGNED"}


def check_certificates(record, pe, data, counts, signatures):
    name = record["file"]
    ours = record["certificates"]
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    start, size = directory.VirtualAddress, directory.Size
    expect_equal(ours["present"], bool(start or size), name + " certificate table present")
    expect_equal(ours["notes"], [], name + " certificate notes")
    if not (start or size):
        return
    expect_equal(ours["table"], [start, size], name + " certificate table's place")
    # The entries, each padded to 8 bytes, walked here with struct.
    entries, at = [], start
    while at + 8 <= start + size:
        length, revision, kind = struct.unpack_from("<IHH", data, at)
        padded = (length + 7) // 8 * 8
        entries.append({"fields": {"dwLength": length, "wRevision": revision,
                                   "wCertificateType": kind},
                        "revision_name": REVISIONS.get(revision, "unknown"),
                        "type_name": TYPES.get(kind, "unknown"),
                        "span": [at, length], "certificate": [at + 8, length - 8],
                        "padding": [at + length, min(padded, start + size - at) - length]})
        at += padded
    expect_equal(ours["entries"], entries, name + " certificate entries")
    counts["certificate entries"] += len(ours["entries"])
    # osslsigncode's copy of what it signed with: the first entry's
    # certificate, zeros after it to the entry's end.
    signature = signatures.get(name)
    if signature is not None and ours["entries"]:
        offset, length = ours["entries"][0]["certificate"]
        held = data[offset:offset + length]
        expect_equal(held[:len(signature)], signature, name + " the signature's bytes")
        expect_equal(held[len(signature):].strip(b"\0"), b"", name + " bytes after the signature")
        counts["signatures matched"] += 1


# ---- the imports ----------------------------------------------------------------

def pefile_keeps(function):
    """Whether pefile lists an import: one by ordinal other than 0, or one by a
    non-empty name of the characters of a mangled name (pefile drops others)."""
    if function["by_ordinal"]:
        return function["ordinal"] != 0
    name = function["name"]
    return name is not None and name != "" and pefile.is_valid_function_name(
        bytes.fromhex(name))


def check_module(what, ours, theirs_dll, theirs_imports, pe, data, counts):
    expect_equal(bytes.fromhex(ours["name"] or ""), theirs_dll, what + " DLL name")
    if ours["name"] is not None:
        expect_equal(ours["name_span"], [pe.get_offset_from_rva(ours["name_rva"]),
                                         len(theirs_dll) + 1], what + " DLL name's place")
    thunk_size = 8 if pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
    kept = [f for f in ours["functions"] if pefile_keeps(f)]
    expect_equal(len(kept), len(theirs_imports), what + " functions")
    for index, (function, imp) in enumerate(zip(kept, theirs_imports)):
        where = "%s function %d" % (what, index)
        counts["imported functions"] += 1
        expect_equal(function["by_ordinal"], imp.import_by_ordinal, where + " by ordinal")
        expect_equal(function["thunk_span"], [imp.ordinal_offset, thunk_size], where + " thunk")
        expect_equal(function["thunk"], imp.struct_table.AddressOfData
                     if not ours.get("virtual_addresses") else function["thunk"],
                     where + " thunk's value")
        if imp.import_by_ordinal:
            counts["imported by ordinal"] += 1
            expect_equal(function["ordinal"], imp.ordinal, where + " ordinal")
        else:
            expect_equal(bytes.fromhex(function["name"]), imp.name, where + " name")
            expect_equal(function["hint"], imp.hint, where + " hint")
            expect_equal(function["hint_name_span"], [imp.name_offset - 2, len(imp.name) + 3],
                         where + " hint/name's place")
    if ours["functions"]:
        ended = ours["lookup_table"][1] == (len(ours["functions"]) + 1) * thunk_size
        expect_equal(ended, True, what + " lookup table's zero entry")
        expect_equal(ours["lookup_table"][0], pe.get_offset_from_rva(ours["lookup_rva"]),
                     what + " lookup table's place")


def check_imports(record, pe, data, counts):
    name = record["file"]
    ours = record["imports"]
    # The one note a sound file gets: a delay descriptor of old virtual addresses.
    expect_equal(ours["notes"], ["delay import descriptor %d: Attributes bit 0 clear, its fields "
                                 "are virtual addresses; ImageBase 0x%X taken off" %
                                 (index, pe.OPTIONAL_HEADER.ImageBase)
                                 for index, dll in enumerate(ours["delay_dlls"])
                                 if dll["virtual_addresses"]], name + " import notes")
    theirs = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    by_offset = {dll["span"][0]: dll for dll in ours["dlls"]}
    for dll in ours["dlls"]:
        dll["name_rva"] = dll["fields"]["Name"]
    seen = set()
    for index, entry in enumerate(theirs):
        what = "%s import %d" % (name, index)
        offset = entry.struct.get_file_offset()
        dll = by_offset.get(offset)
        if dll is None:
            fail(what + ": no descriptor at %#x where pefile has one" % offset)
            continue
        seen.add(offset)
        counts["import DLLs"] += 1
        for field in ["OriginalFirstThunk", "TimeDateStamp", "ForwarderChain", "Name",
                      "FirstThunk"]:
            expect_equal(dll["fields"][field], getattr(entry.struct, field), what + " " + field)
        check_module(what, dll, entry.dll, entry.imports, pe, data, counts)
        if dll["functions"] and dll["fields"]["OriginalFirstThunk"] and dll["fields"]["FirstThunk"]:
            expect_equal(dll["address_table"],
                         [pe.get_offset_from_rva(dll["fields"]["FirstThunk"]),
                          dll["lookup_table"][1]], what + " address table's place")
    for dll in ours["dlls"]:
        if dll["span"][0] not in seen and any(pefile_keeps(f) for f in dll["functions"]):
            fail("%s: descriptor at %#x with functions, which pefile drops" %
                 (name, dll["span"][0]))
    if theirs:
        counts["import tables"] += 1
        expect_equal(ours["table"], [theirs[0].struct.get_file_offset(),
                                     20 * (len(ours["dlls"]) + 1)], name + " descriptor table")
    # The import hash: pefile's of the import directory alone.
    expect_equal(hashlib.md5(bytes.fromhex(ours["hash_input"])).hexdigest() if theirs else "",
                 pe.get_imphash(), name + " import hash")
    counts["import hashes"] += bool(theirs)

    delay = getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    by_offset = {dll["span"][0]: dll for dll in ours["delay_dlls"]}
    for index, entry in enumerate(delay):
        what = "%s delay import %d" % (name, index)
        offset = entry.struct.get_file_offset()
        dll = by_offset.get(offset)
        if dll is None:
            fail(what + ": no delay descriptor at %#x where pefile has one" % offset)
            continue
        counts["delay DLLs"] += 1
        raw = struct.unpack_from("<8I", data, offset)
        expect_equal([dll["fields"][f] for f in DELAY_FIELDS], list(raw), what + " fields")
        expect_equal(dll["virtual_addresses"], raw[0] & 1 == 0, what + " virtual addresses")
        counts["delay DLLs of addresses"] += dll["virtual_addresses"]
        # pefile keeps the RVAs it took ImageBase off in its record.
        dll["name_rva"] = entry.struct.szName
        check_module(what, dll, entry.dll, entry.imports, pe, data, counts)
        expect_equal(dll["lookup_rva"], entry.struct.pINT or entry.struct.pIAT,
                     what + " lookup table's RVA")
    expect_equal(len(ours["delay_dlls"]), len(delay), name + " delay descriptors")

    bound = getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", [])
    expect_equal(len(ours["bound"]), len(bound), name + " bound imports")
    for index, (entry, theirs_entry) in enumerate(zip(ours["bound"], bound)):
        what = "%s bound import %d" % (name, index)
        counts["bound imports"] += 1
        for mine, other in [(entry, theirs_entry)] + list(zip(entry["forwarder_refs"],
                                                              theirs_entry.entries)):
            expect_equal(mine["span"], [other.struct.get_file_offset(), 8], what + " place")
            expect_equal(mine["fields"]["TimeDateStamp"], other.struct.TimeDateStamp,
                         what + " TimeDateStamp")
            expect_equal(mine["fields"]["OffsetModuleName"], other.struct.OffsetModuleName,
                         what + " OffsetModuleName")
            expect_equal(bytes.fromhex(mine["name"] or ""), other.name, what + " name")
        expect_equal(len(entry["forwarder_refs"]), len(theirs_entry.entries),
                     what + " forwarder references")
        counts["bound forwarder references"] += len(theirs_entry.entries)


DELAY_FIELDS = ["Attributes", "DllNameRVA", "ModuleHandleRVA", "ImportAddressTableRVA",
                "ImportNameTableRVA", "BoundImportAddressTableRVA", "UnloadInformationTableRVA",
                "TimeDateStamp"]


# ---- the exports ------------------------------------------------------------------

EXPORT_FIELDS = ["Characteristics", "TimeDateStamp", "MajorVersion", "MinorVersion", "Name",
                 "Base", "NumberOfFunctions", "NumberOfNames", "AddressOfFunctions",
                 "AddressOfNames", "AddressOfNameOrdinals"]


def check_exports(record, pe, data, counts):
    name = record["file"]
    ours = record["exports"]
    expect_equal(ours["notes"], [], name + " export notes")
    theirs = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[0]
    expect_equal(ours["present"], bool(directory.VirtualAddress or directory.Size),
                 name + " export directory present")
    if theirs is None:
        expect_equal(ours["functions"], [], name + " exports where pefile has none")
        return
    counts["export directories"] += 1
    for field in EXPORT_FIELDS:
        expect_equal(ours["fields"][field], getattr(theirs.struct, field), name + " " + field)
    offset = theirs.struct.get_file_offset()
    expect_equal(ours["directory"], [offset, 40], name + " export directory's place")
    expect_equal(ours["time_date_stamp"], [offset + 4, 4], name + " TimeDateStamp's place")
    expect_equal(struct.unpack_from("<I", data, ours["time_date_stamp"][0])[0],
                 theirs.struct.TimeDateStamp, name + " TimeDateStamp's bytes")
    expect_equal(bytes.fromhex(ours["name"] or ""), theirs.name or b"", name + " export name")
    # One row a name (or a row for a function without one), as pefile lists them.
    mine, places = [], {}
    for function in ours["functions"]:
        forwarder = bytes.fromhex(function["forwarder"]) if function["forwarder"] else None
        for entry in function["names"] or [None]:
            key = (function["ordinal"], function["rva"],
                   bytes.fromhex(entry["name"]) if entry else None, forwarder)
            mine.append(key)
            places[key] = (function, entry)
    theirs_rows = [(s.ordinal, s.address, s.name, s.forwarder) for s in theirs.symbols]
    order = lambda row: (row[0], row[2] or b"")
    expect_equal(sorted(mine, key=order), sorted(theirs_rows, key=order), name + " exports")
    for symbol in theirs.symbols:
        counts["exports"] += 1
        counts["forwarders"] += symbol.forwarder is not None
        counts["exports without a name"] += symbol.name is None
        key = (symbol.ordinal, symbol.address, symbol.name, symbol.forwarder)
        if key not in places or symbol.name is None:
            continue
        function, entry = places[key]
        what = "%s export %r" % (name, symbol.name)
        expect_equal(function["rva_span"], [symbol.address_offset, 4], what + " RVA's place")
        expect_equal(entry["span"], [symbol.name_offset, len(symbol.name) + 1],
                     what + " name's place")
        if symbol.forwarder is not None:
            expect_equal(function["forwarder_span"],
                         [symbol.forwarder_offset, len(symbol.forwarder) + 1],
                         what + " forwarder's place")


# ---- the files ----------------------------------------------------------------

def sign(files, folder):
    """Signed copies of `files` in `folder`, and a copy with a nested second
    signature; returns {copy: the signature's DER bytes}."""
    key, certificate = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Twinlens test signer", "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)
    signatures = {}
    signed = []
    for i, path in enumerate(files):
        out = os.path.join(folder, "signed-%d-%s" % (i, os.path.basename(path)))
        subprocess.run(["osslsigncode", "sign", "-certs", certificate, "-key", key,
                        "-n", "Twinlens", "-in", path, "-out", out],
                       check=True, capture_output=True)
        signed.append(out)
    nested = os.path.join(folder, "nested-" + os.path.basename(signed[0]))
    subprocess.run(["osslsigncode", "sign", "-nest", "-h", "sha1", "-certs", certificate,
                    "-key", key, "-in", signed[0], "-out", nested],
                   check=True, capture_output=True)
    signed.append(nested)
    for path in signed:
        der = path + ".der"
        subprocess.run(["osslsigncode", "extract-signature", "-in", path, "-out", der],
                       check=True, capture_output=True)
        with open(der, "rb") as f:
            signatures[path] = f.read()
    return signed, signatures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--linked", required=True)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()

    real = [path for folder in args.folders for path in pe_files(folder)]
    linked = pe_files(args.linked)
    with tempfile.TemporaryDirectory() as temp:
        samples = os.path.join(temp, "samples")
        subprocess.run([args.dump, "--write-samples", samples], check=True)
        built = pe_files(samples)
        # Some of Wine's DLLs of each build, and every linked file.
        to_sign = [path for folder in args.folders for path in pe_files(folder)[::150]] + linked
        signed, signatures = sign(to_sign, temp)

        files = real + linked + signed + built
        records = dump(args.dump, files)
        counts = {key: 0 for key in ["files", "debug entries", "CodeView records",
                                     "REPRO entries", "Rich headers", "Rich entries",
                                     "certificate entries", "signatures matched",
                                     "import tables", "import DLLs", "imported functions",
                                     "imported by ordinal", "import hashes", "delay DLLs",
                                     "delay DLLs of addresses", "bound imports",
                                     "bound forwarder references", "export directories",
                                     "exports", "forwarders", "exports without a name"]}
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
            counts["files"] += 1
            with open(path, "rb") as f:
                data = f.read()
            check_debug(record, pe, data, counts)
            check_rich(record, pe, data, counts, path in built)
            check_certificates(record, pe, data, counts, signatures)
            pe.parse_data_directories(directories=[0, 1, 11, 13])
            check_imports(record, pe, data, counts)
            check_exports(record, pe, data, counts)

    # What each real source must have given, so that a check that ran over
    # nothing cannot pass.
    expect_equal(len(records), len(files), "records dumped")
    for what, least in [("files", 1000), ("CodeView records", 10), ("REPRO entries", 4),
                        ("Rich headers", 4), ("certificate entries", 10),
                        ("signatures matched", 10), ("import hashes", 1000),
                        ("imported functions", 50000), ("imported by ordinal", 50),
                        ("export directories", 1000), ("exports", 100000),
                        ("forwarders", 10000), ("exports without a name", 1000),
                        ("delay DLLs", 4), ("delay DLLs of addresses", 2), ("bound imports", 4),
                        ("bound forwarder references", 2)]:
        if counts[what] < least:
            fail("only %d %s checked" % (counts[what], what))
    print("checked against pefile: " + ", ".join("%d %s" % (n, what) for what, n in counts.items()))
    print("%d real, %d linked, %d signed, %d built files" %
          (len(real), len(linked), len(signed), len(built)))
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

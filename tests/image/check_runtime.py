#!/usr/bin/env python3
"""Holds the load config, TLS and CLR readers' records, as dump_runtime
prints them (one JSON line a file), against readers that share nothing with
Twinlens: pefile (Debian's python3-pefile) for the load config's and the TLS
directory's fields and places, the TLS callbacks read as pefile's users
read them (a VA or QWORD at a time from AddressOfCallBacks - ImageBase up to
a zero), and Python's struct over pefile's get_data for the load config's
fields pefile lacks or misnames, the CLR header and its metadata root, which
pefile does not decode.

The files: every PE file in the FOLDERs (Wine's DLLs, MinGW's runtime DLLs),
the files linked at build time (--linked, repeatable) and the test builder's
files with CLR headers and load configs of every size.

Usage: check_runtime.py --dump EXE --linked DIR [--linked DIR] FOLDER...
"""

import argparse
import struct
import subprocess
import sys
import tempfile

import pefile

from check_common import dump, expect_equal, fail, failures, pe_files


# ---- the load config -----------------------------------------------------------

def layout(plus):
    """winnt.h's IMAGE_LOAD_CONFIG_DIRECTORY32/64, written out here."""
    p = "Q" if plus else "I"
    heap = [("ProcessAffinityMask", p), ("ProcessHeapFlags", "I")] if plus else \
        [("ProcessHeapFlags", "I"), ("ProcessAffinityMask", "I")]
    return ([("Size", "I"), ("TimeDateStamp", "I"), ("MajorVersion", "H"),
             ("MinorVersion", "H"), ("GlobalFlagsClear", "I"), ("GlobalFlagsSet", "I"),
             ("CriticalSectionDefaultTimeout", "I")] +
            [(n, p) for n in ["DeCommitFreeBlockThreshold", "DeCommitTotalFreeThreshold",
                              "LockPrefixTable", "MaximumAllocationSize",
                              "VirtualMemoryThreshold"]] + heap +
            [("CSDVersion", "H"), ("DependentLoadFlags", "H")] +
            [(n, p) for n in ["EditList", "SecurityCookie", "SEHandlerTable", "SEHandlerCount",
                              "GuardCFCheckFunctionPointer", "GuardCFDispatchFunctionPointer",
                              "GuardCFFunctionTable", "GuardCFFunctionCount"]] +
            [("GuardFlags", "I"), ("CodeIntegrityFlags", "H"), ("CodeIntegrityCatalog", "H"),
             ("CodeIntegrityCatalogOffset", "I"), ("CodeIntegrityReserved", "I")] +
            [(n, p) for n in ["GuardAddressTakenIatEntryTable", "GuardAddressTakenIatEntryCount",
                              "GuardLongJumpTargetTable", "GuardLongJumpTargetCount",
                              "DynamicValueRelocTable", "CHPEMetadataPointer",
                              "GuardRFFailureRoutine", "GuardRFFailureRoutineFunctionPointer"]] +
            [("DynamicValueRelocTableOffset", "I"), ("DynamicValueRelocTableSection", "H"),
             ("Reserved2", "H"), ("GuardRFVerifyStackPointerFunctionPointer", p),
             ("HotPatchTableOffset", "I"), ("Reserved3", "I")] +
            [(n, p) for n in ["EnclaveConfigurationPointer", "VolatileMetadataPointer",
                              "GuardEHContinuationTable", "GuardEHContinuationCount",
                              "GuardXFGCheckFunctionPointer", "GuardXFGDispatchFunctionPointer",
                              "GuardXFGTableDispatchFunctionPointer",
                              "CastGuardOsDeterminedFailureMode", "GuardMemcpyFunctionPointer"]])


GUARD_FLAGS = {0x100: "CF_INSTRUMENTED", 0x200: "CFW_INSTRUMENTED",
               0x400: "CF_FUNCTION_TABLE_PRESENT", 0x800: "SECURITY_COOKIE_UNUSED",
               0x1000: "PROTECT_DELAYLOAD_IAT", 0x2000: "DELAYLOAD_IAT_IN_ITS_OWN_SECTION",
               0x4000: "CF_EXPORT_SUPPRESSION_INFO_PRESENT",
               0x8000: "CF_ENABLE_EXPORT_SUPPRESSION", 0x10000: "CF_LONGJUMP_TABLE_PRESENT",
               0x20000: "RF_INSTRUMENTED", 0x40000: "RF_ENABLE", 0x80000: "RF_STRICT",
               0x100000: "RETPOLINE_PRESENT", 0x400000: "EH_CONTINUATION_TABLE_PRESENT",
               0x800000: "XFG_ENABLED", 0x1000000: "CASTGUARD_PRESENT",
               0x2000000: "MEMCPY_PRESENT"}
COMIMAGE_FLAGS = {1: "ILONLY", 2: "32BITREQUIRED", 4: "IL_LIBRARY", 8: "STRONGNAMESIGNED",
                  0x10: "NATIVE_ENTRYPOINT", 0x10000: "TRACKDEBUGDATA",
                  0x20000: "32BITPREFERRED"}


def flag_names(value, names):
    return [names.get(1 << i, "0x%X" % (1 << i)) for i in range(32) if value >> i & 1]


# pefile's names where winnt.h's differ, and the PE32 fields from which
# pefile's layout is off (a missing comma joins two of its field names).
PEFILE_NAMES = {"DependentLoadFlags": "Reserved1"}
PEFILE_PE32_LAST = "DynamicValueRelocTableSection"


def check_load_config(record, pe, data, counts):
    name = record["file"]
    ours = record["load_config"]
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
    present = bool(directory.VirtualAddress or directory.Size)
    expect_equal(ours["present"], present, name + " load config present")
    if not present:
        return
    plus = pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
    offset = pe.get_offset_from_rva(directory.VirtualAddress)
    size = struct.unpack_from("<I", data, offset)[0]
    fields = layout(plus)
    limit = min(size, directory.Size, sum(struct.calcsize(f) for _, f in fields),
                len(data) - offset)
    expected, at = {}, 0
    for field, fmt in fields:
        width = struct.calcsize(fmt)
        if at + width > max(limit, 4):
            break
        expected[field] = struct.unpack_from("<" + fmt, data, offset + at)[0]
        at += width
    expect_equal(ours["fields"], expected, name + " load config fields")
    expect_equal(ours["span"], [offset, max(limit, 4)], name + " load config's place")
    notes = []
    if size != directory.Size:
        notes.append("load config's Size is %d bytes; its directory entry says %d"
                     % (size, directory.Size))
    expect_equal(ours["notes"], notes, name + " load config notes")
    if "TimeDateStamp" in expected:
        expect_equal(ours["time_date_stamp"], [offset + 4, 4], name + " TimeDateStamp's place")
    if "GuardFlags" in expected:
        expect_equal(ours["guard_flag_names"],
                     flag_names(expected["GuardFlags"] & 0x0FFFFFFF, GUARD_FLAGS),
                     name + " guard flag names")
    counts["load configs"] += 1
    # pefile reads by Size alone; each field it has that we read.
    pe.parse_data_directories(directories=[10])
    theirs = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if theirs is None:
        fail(name + ": pefile has no load config")
        return
    expect_equal(offset, theirs.struct.get_file_offset(), name + " load config's offset")
    for field, value in ours["fields"].items():
        if not plus and [f for f, _ in fields].index(field) > \
                [f for f, _ in fields].index(PEFILE_PE32_LAST):
            break
        their_name = PEFILE_NAMES.get(field, field)
        if hasattr(theirs.struct, their_name):
            counts["load config fields against pefile"] += 1
            expect_equal(value, getattr(theirs.struct, their_name), "%s load config %s" % (name, field))


# ---- TLS ------------------------------------------------------------------------

TLS_FIELDS = ["StartAddressOfRawData", "EndAddressOfRawData", "AddressOfIndex",
              "AddressOfCallBacks", "SizeOfZeroFill", "Characteristics"]


def check_tls(record, pe, counts):
    name = record["file"]
    ours = record["tls"]
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[9]
    present = bool(directory.VirtualAddress or directory.Size)
    expect_equal(ours["present"], present, name + " TLS present")
    if not present:
        return
    pe.parse_data_directories(directories=[9])
    theirs = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if theirs is None:
        fail(name + ": pefile has no TLS directory")
        return
    plus = pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
    counts["TLS directories"] += 1
    expect_equal(ours["fields"], {f: getattr(theirs.struct, f) for f in TLS_FIELDS},
                 name + " TLS fields")
    expect_equal(ours["span"], [theirs.struct.get_file_offset(), 40 if plus else 24],
                 name + " TLS directory's place")
    expect_equal(ours["notes"], [], name + " TLS notes")
    callbacks, width = [], 8 if plus else 4
    if theirs.struct.AddressOfCallBacks:
        rva = theirs.struct.AddressOfCallBacks - pe.OPTIONAL_HEADER.ImageBase
        while len(callbacks) <= 4096:
            at = rva + width * len(callbacks)
            va = pe.get_qword_at_rva(at) if plus else pe.get_dword_at_rva(at)
            if not va:
                break
            callbacks.append(va)
        expect_equal(ours["callbacks_span"],
                     [pe.get_offset_from_rva(rva), (len(callbacks) + 1) * width],
                     name + " TLS callbacks' place")
        counts["TLS callbacks"] += len(callbacks)
    expect_equal(ours["callbacks"], callbacks, name + " TLS callbacks")


# ---- the CLR header ---------------------------------------------------------------

COR20_FIELDS = ["cb", "MajorRuntimeVersion", "MinorRuntimeVersion", "MetaData.VirtualAddress",
                "MetaData.Size", "Flags", "EntryPointToken"] + \
    ["%s.%s" % (d, f) for d in ["Resources", "StrongNameSignature", "CodeManagerTable",
                                "VTableFixups", "ExportAddressTableJumps", "ManagedNativeHeader"]
     for f in ["VirtualAddress", "Size"]]


def check_clr(record, pe, counts):
    name = record["file"]
    ours = record["clr"]
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    directory = directories[14] if len(directories) > 14 else None
    present = bool(directory and (directory.VirtualAddress or directory.Size))
    expect_equal(ours["present"], present, name + " CLR header present")
    if not present:
        return
    counts["CLR headers"] += 1
    values = struct.unpack("<IHH" + "I" * 16, pe.get_data(directory.VirtualAddress, 72))
    expect_equal(ours["header"], dict(zip(COR20_FIELDS, values)), name + " CLR header")
    expect_equal(ours["span"], [pe.get_offset_from_rva(directory.VirtualAddress), 72],
                 name + " CLR header's place")
    expect_equal(ours["flag_names"], flag_names(values[5], COMIMAGE_FLAGS), name + " CLR flags")
    expect_equal(ours["notes"], [], name + " CLR notes")
    rva = values[3]
    signature, major, minor, reserved, length = struct.unpack("<IHHII", pe.get_data(rva, 16))
    version = pe.get_data(rva + 16, length).split(b"\0")[0]
    offset = pe.get_offset_from_rva(rva)
    expect_equal(ours["metadata"], {"signature": signature, "major_version": major,
                                    "minor_version": minor, "reserved": reserved,
                                    "length": length, "version": version.hex(),
                                    "span": [offset, 16], "version_span": [offset + 16, length]},
                 name + " metadata root")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--linked", action="append", required=True)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()

    real = [path for folder in args.folders for path in pe_files(folder)]
    linked = [path for folder in args.linked for path in pe_files(folder)]
    with tempfile.TemporaryDirectory() as temp:
        subprocess.run([args.dump, "--write-samples", temp], check=True)
        built = pe_files(temp)
        files = real + linked + built
        records = dump(args.dump, files)
        counts = {key: 0 for key in ["files", "load configs", "load config fields against pefile",
                                     "TLS directories", "TLS callbacks", "CLR headers"]}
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
            check_load_config(record, pe, data, counts)
            check_tls(record, pe, counts)
            check_clr(record, pe, counts)

    expect_equal(len(records), len(files), "records dumped")
    # What the sources must have given, so that a check over nothing cannot pass.
    for what, least in [("files", 1000), ("load configs", 15), ("TLS directories", 6),
                        ("TLS callbacks", 6), ("CLR headers", 4)]:
        if counts[what] < least:
            fail("only %d %s checked" % (counts[what], what))
    print("checked: " + ", ".join("%d %s" % (n, what) for what, n in counts.items()))
    print("%d real, %d linked, %d built files" % (len(real), len(linked), len(built)))
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

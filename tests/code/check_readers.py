#!/usr/bin/env python3
"""code/'s readers against independent ones on real files other toolchains
made: the exception directory's entries (functions and their chained
pieces) and the base relocations against pefile, and the COFF function
symbols against objdump's symbol table, on Wine's DLLs and programs and on
files MinGW links here. Prints what it checked; exits 1 on a difference."""

import argparse
import json
import os
import re
import subprocess
import sys

import pefile

SYMBOL = re.compile(r"^\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+([0-9a-f]+)\)"
                    r"\(scl\s+(\d+)\) \(nx (\d+)\) 0x([0-9a-f]+) (.*)$")
CODE = 0x20 | 0x20000000  # IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE


def pick(folder, most):
    """Up to `most` PE files of a folder, spread evenly over its sorted list."""
    names = sorted(n for n in os.listdir(folder) if n.endswith((".dll", ".exe")))
    step = max(1, len(names) // most)
    return [os.path.join(folder, n) for n in names[::step][:most]]


def expected_exceptions(pe):
    entries = getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", [])
    return sorted({(e.struct.BeginAddress, e.struct.EndAddress) for e in entries
                   if e.struct.BeginAddress < e.struct.EndAddress})


def expected_relocations(pe):
    out = []
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type in (3, 10):
                out.append((entry.rva, 8 if entry.type == 10 else 4))
    return sorted(out)


def expected_symbols(objdump, path, pe):
    lines = subprocess.run([objdump, "-t", path], capture_output=True, text=True).stdout
    out = []
    for line in lines.splitlines():
        m = SYMBOL.match(line.strip())
        if not m:
            continue
        section, kind, storage = int(m.group(1)), int(m.group(2), 16), int(m.group(3))
        if (kind & 0x30) != 0x20 or storage not in (2, 3) or section <= 0:
            continue
        if section > len(pe.sections) or not pe.sections[section - 1].Characteristics & CODE:
            continue
        out.append((m.group(6), pe.sections[section - 1].VirtualAddress + int(m.group(5), 16)))
    return sorted(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--files-per-folder", type=int, default=80)
    parser.add_argument("paths", nargs="+", help="folders or files")
    args = parser.parse_args()

    files = []
    for path in args.paths:
        files += pick(path, args.files_per_folder) if os.path.isdir(path) else [path]
    out = subprocess.run([args.dump, "readers", *files], capture_output=True, text=True,
                         check=True).stdout
    failures = 0
    counts = {"exceptions": 0, "relocations": 0, "symbols": 0}
    for line in out.splitlines():
        ours = json.loads(line)
        path = ours["file"]
        if "symbols" not in ours:
            continue
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
        checks = {
            "exceptions": (sorted(tuple(x) for x in ours["exceptions"]), expected_exceptions(pe)),
            "relocations": (sorted(tuple(x) for x in ours["relocations"]),
                            expected_relocations(pe)),
            "symbols": (sorted(tuple(x) for x in ours["symbols"]),
                        expected_symbols(args.objdump, path, pe)),
        }
        for what, (got, want) in checks.items():
            counts[what] += len(want)
            if got != want:
                failures += 1
                missing = sorted(set(want) - set(got))[:5]
                extra = sorted(set(got) - set(want))[:5]
                print(f"{path}: {what} differ: {len(got)} read, {len(want)} expected; "
                      f"missing {missing}, extra {extra}")
    print(f"{len(files)} files: {counts['exceptions']} exception entries, "
          f"{counts['relocations']} relocations, {counts['symbols']} function symbols checked; "
          f"{failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

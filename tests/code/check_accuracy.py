#!/usr/bin/env python3
"""The comparison as code against known edits: two releases of a generated
C program (make_programs.py) linked by MinGW gcc, 32- and 64-bit, with and
without -s, and by clang with lld-link, 32- and 64-bit, without symbols.
Every edited, added and removed function must be found (by name where the
file has names, by RVA where it has none: the unstripped twin's symbols or
lld-link's map say which RVAs are which function), no more than 1 % of the
unchanged functions called changed, and the version string seen changed.
Prints each build's figures."""

import argparse
import bisect
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATED = re.compile(r"^_?([fg]_\d{4})$")


def run(command, **kwargs):
    subprocess.run(command, check=True, **kwargs)


def dump(tool, *args):
    out = subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


class Layout:
    """Which generated function holds an RVA, from (rva, name) pairs."""

    def __init__(self, starts, text_end):
        starts = sorted(starts)
        self.rvas = [rva for rva, _ in starts]
        self.names = [name for _, name in starts]
        self.ends = self.rvas[1:] + [text_end]

    def name_at(self, rva):
        if rva is None:
            return None
        i = bisect.bisect_right(self.rvas, rva) - 1
        if i < 0 or rva >= self.ends[i]:
            return None
        return self.names[i]


def layout_from_map(tool, path):
    """The generated functions' starts from a file's own symbols."""
    functions = dump(tool, "map", path)["functions"]
    starts = []
    for f in functions:
        m = GENERATED.match(f["name"] or "")
        if m:
            starts.append((f["rva"], m.group(1)))
    # A generated function ends where the next mapped function starts.
    everything = sorted(f["rva"] for f in functions)
    bounded = []
    for rva, name in starts:
        i = bisect.bisect_right(everything, rva)
        bounded.append((rva, name, everything[i] if i < len(everything) else rva + 1))
    return bounded


def layout_from_lld_map(path):
    """The generated functions' starts from lld-link's /map file."""
    base = None
    starts = []
    with open(path) as lines:
        for line in lines:
            if "Preferred load address is" in line:
                base = int(line.split()[-1], 16)
            fields = line.split()
            if len(fields) >= 3 and ":" in fields[0] and base is not None:
                m = GENERATED.match(fields[1])
                if m:
                    starts.append((int(fields[2], 16) - base, m.group(1)))
    starts.sort()
    return [(rva, name, starts[i + 1][0] if i + 1 < len(starts) else rva + 1)
            for i, (rva, name) in enumerate(starts)]


def lookup(bounded):
    rvas = [b[0] for b in bounded]

    def name_at(rva):
        if rva is None:
            return None
        i = bisect.bisect_right(rvas, rva) - 1
        if i < 0 or rva >= bounded[i][2]:
            return None
        return bounded[i][1]
    return name_at


def check(build, comparison, one_at, two_at, changes):
    rows = [r for r in comparison["functions"] if r["status"] in ("changed", "added", "removed")]
    found = {"changed": set(), "added": set(), "removed": set()}
    reported = set()  # generated functions a row of any of the three statuses falls in
    for row in rows:
        one_name = one_at(row["rva"][0])
        two_name = two_at(row["rva"][1])
        for name in (one_name, two_name):
            if name:
                found[row["status"]].add(name)
                reported.add(name)
    missed = ([n for n in changes["edited"] if n not in found["changed"]] +
              [n for n in changes["added"] if n not in found["added"]] +
              [n for n in changes["removed"] if n not in found["removed"]])
    false = sorted(set(changes["unchanged"]) & reported)
    rate = len(false) / len(changes["unchanged"])
    strings = comparison["strings"]
    string_ok = (changes["string_added"] in strings["first_added"] and
                 changes["string_removed"] in strings["first_removed"])
    s = comparison["summary"]
    print(f"{build}: {len(changes['edited']) + len(changes['added']) + len(changes['removed']) - len(missed)}"
          f" of {len(changes['edited']) + len(changes['added']) + len(changes['removed'])} changes found;"
          f" {len(false)} of {len(changes['unchanged'])} unchanged functions reported"
          f" ({100 * rate:.2f} %); summary: {s['identical']} identical, {s['moved']} moved,"
          f" {s['changed']} changed, {s['added']} added, {s['removed']} removed;"
          f" strings {strings['added']} added, {strings['removed']} removed")
    ok = True
    if missed:
        print(f"  missed: {', '.join(missed)}")
        ok = False
    if rate > 0.01:
        print(f"  unchanged functions reported: {', '.join(false)}")
        ok = False
    if not string_ok:
        print("  the version string's change was not seen")
        ok = False
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--mingw32", required=True)
    parser.add_argument("--mingw64", required=True)
    parser.add_argument("--clang", required=True)
    parser.add_argument("--lld-link", required=True)
    parser.add_argument("--seed", type=int, action="append")
    args = parser.parse_args()

    ok = True
    for seed in args.seed or [22]:
        work = os.path.join(args.work, f"seed-{seed}")
        run([sys.executable, os.path.join(HERE, "make_programs.py"), "--out", work,
             "--seed", str(seed)])
        with open(os.path.join(work, "changes.json")) as f:
            changes = json.load(f)
        sources = {v: os.path.join(work, f"{v}.c") for v in ("one", "two")}

        for bits, gcc in (("32", args.mingw32), ("64", args.mingw64)):
            files = {}
            for v in ("one", "two"):
                files[v] = os.path.join(work, f"mingw{bits}-{v}.exe")
                files[v + "-s"] = os.path.join(work, f"mingw{bits}-{v}-s.exe")
                run([gcc, "-O2", "-o", files[v], sources[v]])
                run([gcc, "-O2", "-s", "-o", files[v + "-s"], sources[v]])
            # The stripped files' code lies where their unstripped twins' does.
            one_at = lookup(layout_from_map(args.dump, files["one"]))
            two_at = lookup(layout_from_map(args.dump, files["two"]))
            for suffix, label in (("", "symbols"), ("-s", "-s")):
                comparison = dump(args.dump, "compare", files["one" + suffix], files["two" + suffix])
                ok &= check(f"seed {seed}, MinGW gcc {bits}-bit, {label}", comparison, one_at,
                            two_at, changes)

        for bits, target in (("32", "i686-pc-windows-msvc"), ("64", "x86_64-pc-windows-msvc")):
            files, maps = {}, {}
            for v in ("one", "two"):
                obj = os.path.join(work, f"lld{bits}-{v}.obj")
                files[v] = os.path.join(work, f"lld{bits}-{v}.exe")
                maps[v] = os.path.join(work, f"lld{bits}-{v}.map")
                run([args.clang, f"--target={target}", "-O2", "-c", sources[v], "-o", obj])
                run([args.lld_link, "/nologo", "/nodefaultlib", "/entry:mainCRTStartup",
                     "/subsystem:console", "/safeseh:no", f"/map:{maps[v]}", obj,
                     f"/out:{files[v]}"])
            comparison = dump(args.dump, "compare", files["one"], files["two"])
            ok &= check(f"seed {seed}, clang and lld-link {bits}-bit, no symbols", comparison,
                        lookup(layout_from_lld_map(maps["one"])),
                        lookup(layout_from_lld_map(maps["two"])), changes)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

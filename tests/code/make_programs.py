#!/usr/bin/env python3
"""Writes two releases of a generated C program, one.c and two.c, and what
changed between them (changes.json): hundreds of functions reached through
a table, a few edited, a few grown, a few added and removed, and the
version string changed. The accuracy test links them with each toolchain
and checks that the comparison finds every change and little else."""

import argparse
import json
import os
import random

PRELUDE = """\
#if defined(__clang__)
#define KEEP __attribute__((noinline))
#else
#define KEEP __attribute__((noinline, noipa))
#endif
typedef int (*function)(int);
"""

# The entry point: MinGW's C runtime calls main; the clang builds link no
# C library and start at mainCRTStartup.
EPILOGUE = """\
static const char version[] = "generated program %(version)s";
function table[] = {
%(table)s
};
#if defined(_MSC_VER)
int mainCRTStartup(void) {
  int s = 1;
#else
#include <stdio.h>
int main(int argc, char** argv) {
  (void)argv;
  int s = argc;
#endif
  const char* volatile text = version;
  for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) s += table[i](s + text[i %% 8]);
#if !defined(_MSC_VER)
  printf("%%s %%d\\n", version, s);
#endif
  return s & 0x7F;
}
"""


def statement(rng, callees):
    a, b, c = rng.randrange(3, 250), rng.randrange(1, 31), rng.randrange(1000, 900000)
    kind = rng.randrange(7 if callees else 6)
    if kind == 0:
        return f"s = s * {a} + {c};"
    if kind == 1:
        return f"for (int i = 0; i < (x & {b}); ++i) s ^= (s << {b % 7 + 1}) + {a};"
    if kind == 2:
        return f"if (s & {1 << (b % 8)}) s = s / {a} + {c}; else s -= {c};"
    if kind == 3:
        return f"s = (s >> {b % 9 + 1}) | (x * {a});"
    if kind == 4:
        return f"while (s > {c}) s = s / {b + 1} - {a};"
    if kind == 5:
        return f"switch (s & 3) {{ case 0: s += {a}; break; case 1: s ^= {c}; break; default: s -= x; }}"
    return f"s += {rng.choice(callees)}(s ^ {c});"


def body(rng, callees, length):
    return [statement(rng, callees) for _ in range(length)]


def render(name, lines):
    inner = "\n".join("  " + line for line in lines)
    return f"KEEP int {name}(int x) {{\n  int s = x;\n{inner}\n  return s;\n}}\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--functions", type=int, default=400)
    parser.add_argument("--seed", type=int, default=22)
    parser.add_argument("--edited", type=int, default=3)
    parser.add_argument("--grown", type=int, default=3)
    parser.add_argument("--added", type=int, default=3)
    parser.add_argument("--removed", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    names = [f"f_{i:04d}" for i in range(args.functions)]
    bodies = {}
    called = set()
    for i, name in enumerate(names):
        callees = names[max(0, i - 40):i]
        bodies[name] = body(rng, callees, rng.randrange(2, 9))
        for line in bodies[name]:
            for callee in callees:
                if callee + "(" in line:
                    called.add(callee)

    # Removed functions are ones no other function calls, so that no caller
    # changes with them; edits touch a statement that is not a call.
    leaves = [n for n in names if n not in called]
    removed = rng.sample(leaves, args.removed)
    rest = [n for n in names if n not in removed]
    touched = rng.sample(rest, args.edited + args.grown)
    edited, grown = touched[:args.edited], touched[args.edited:]
    two_bodies = dict(bodies)
    for name in edited:
        lines = list(bodies[name])
        k = rng.randrange(len(lines))
        lines[k] = statement(rng, [])
        two_bodies[name] = lines
    for name in grown:
        two_bodies[name] = bodies[name] + body(rng, [], 4)
    added = [f"g_{i:04d}" for i in range(args.added)]
    order_two = list(rest)
    for name in added:
        two_bodies[name] = body(rng, [], rng.randrange(3, 9))
        order_two.insert(rng.randrange(len(order_two) + 1), name)

    def write(path, order, source, version):
        with open(path, "w") as out:
            out.write(PRELUDE)
            for name in order:
                out.write(f"int {name}(int x);\n")
            for name in order:
                out.write(render(name, source[name]))
            out.write(EPILOGUE % {"version": version,
                                  "table": ",\n".join("  " + n for n in order)})

    os.makedirs(args.out, exist_ok=True)
    write(os.path.join(args.out, "one.c"), names, bodies, "1.4.2")
    write(os.path.join(args.out, "two.c"), order_two, two_bodies, "1.4.3")
    with open(os.path.join(args.out, "changes.json"), "w") as out:
        json.dump({"edited": edited + grown, "added": added, "removed": removed,
                   "unchanged": [n for n in rest if n not in touched],
                   "string_added": "generated program 1.4.3",
                   "string_removed": "generated program 1.4.2"}, out, indent=1)


if __name__ == "__main__":
    main()

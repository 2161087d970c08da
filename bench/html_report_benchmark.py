"""The HTML report's benchmark: how large its pages are and how fast
headless Chromium opens them, for the largest pair at hand and a folder of
10,000 pairs (bench/make_folder_trees.cpp), each against a baseline opened
in the same run: the text format's output as a plain <pre> page, which is
the least a browser must do to show those results (for the folders, --brief:
a line per pair, as the page's table; their whole text is 230 MB).

For each page: its size, and over RUNS loads (alternating with the
baseline's, so that both see the same machine) the median wall time from
the request to the load event, and to the first paint. Run it when the
machine is otherwise idle: the load average is printed before and after.

Usage: /usr/bin/python3 bench/html_report_benchmark.py --program EXE
         [--pair ONE TWO] [--folders ONE TWO] [--runs N]
The defaults: Wine's wined3d.dll (20 MB) beside a copy changed every 4 KiB,
and build/folder-benchmark/html/{one,two} made with
twinlens_make_folder_trees --small --copies.
"""

import argparse
import html
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "report"))
from browser import Browser  # noqa: E402


def run(program, *arguments):
    return subprocess.run([program, *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def measure(browser, pages, runs):
    times = {page: ([], []) for page in pages}
    for _ in range(runs):
        for page in pages:
            times[page][0].append(browser.open(page))
            paint = browser.evaluate(
                "(performance.getEntriesByType('paint')[0] || {startTime: null}).startTime")
            if paint is not None:
                times[page][1].append(paint / 1000)
    return {page: (statistics.median(w), statistics.median(p) if p else float("nan"))
            for page, (w, p) in times.items()}


def compare(browser, label, program, arguments, baseline_arguments, scratch, runs):
    page = os.path.join(scratch, label + ".html")
    baseline = os.path.join(scratch, label + "-text.html")
    with open(page, "wb") as out:
        out.write(run(program, "--format=html", *arguments))
    text = run(program, *baseline_arguments, *arguments).decode("utf-8", "replace")
    with open(baseline, "w") as out:
        out.write("<!DOCTYPE html><meta charset=utf-8><pre>" + html.escape(text) + "</pre>")
    result = measure(browser, [page, baseline], runs)
    (wall, paint), (base_wall, base_paint) = result[page], result[baseline]
    print(f"{label}: page {os.path.getsize(page):,} bytes, text as <pre> "
          f"{os.path.getsize(baseline):,} bytes")
    print(f"  load event: {wall:.2f} s (text page {base_wall:.2f} s, ratio {wall / base_wall:.2f});"
          f" first paint: {paint:.2f} s (text page {base_paint:.2f} s)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--pair", nargs=2)
    parser.add_argument("--folders", nargs=2,
                        default=["build/folder-benchmark/html/one", "build/folder-benchmark/html/two"])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    print(f"load average before: {open('/proc/loadavg').read().split()[:3]}")
    with tempfile.TemporaryDirectory(prefix="twinlens-html-bench-") as scratch:
        pair = args.pair
        if not pair:
            source = "/usr/lib/i386-linux-gnu/wine/i386-windows/wined3d.dll"
            changed = os.path.join(scratch, "wined3d-changed.dll")
            data = bytearray(open(source, "rb").read())
            for at in range(0x1000, len(data), 4096):
                data[at] ^= 0x5A
            open(changed, "wb").write(data)
            pair = [source, changed]
        with Browser() as browser:
            compare(browser, "pair", args.program, pair, [], scratch, args.runs)
            if os.path.isdir(args.folders[0]):
                compare(browser, "folder", args.program, args.folders, ["--brief"], scratch,
                        args.runs)
            else:
                print(f"no folders at {args.folders[0]}: make them with "
                      "twinlens_make_folder_trees --small --copies DIR")
    print(f"load average after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()

"""Opens the pages twinlens-diff --format=html writes in headless Chromium
and checks what a person sees there, not the HTML text: the verdict
sentence, the two bars of the map with their bands in the files' order and
proportions (held against pefile's reading of the sections), a differing
range's colour by pixel, a click on a range reaching its row, the switch that
hides rows that do not differ, sorting, the page with scripting off, a hostile
file's names shown as text, and a folder's page (summary, sorting, a pair's
details on demand). Also that a pair's page of a file near 20 MB stays under
1 MB.

Usage: check_html_report.py --program EXE --linked DIR --real DIR
DIR (--linked) holds the rebuild-1.exe, rebuild-2.exe and rebuild-other.exe
the command's tests link; --real, Wine's 32-bit DLLs.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import pefile

from browser import Browser

FAILURES = []
# The kinds' colours in report.css, as the screenshot shows them.
CHANGED = (0xD6, 0x27, 0x28)
NOISE = (0xF0, 0xA3, 0x0A)


def expect(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


def write_page(program, out, *arguments):
    with open(out, "wb") as page:
        status = subprocess.run([program, "--format=html", *arguments], stdout=page,
                                stderr=subprocess.PIPE).returncode
    expect(status in (0, 1), f"{arguments}: status {status}")
    return out


def text_output(program, *arguments):
    return subprocess.run([program, *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()


# What the map draws, as laid out on the screen: each band's and range's
# rectangles with their bar (0 above, 1 below), title and link.
MAP_SCRIPT = """(() => {
  const svg = document.querySelector('svg.map');
  const top = svg.getBoundingClientRect().top;
  const item = (a) => Array.from(a.querySelectorAll('rect')).map((r) => {
    const box = r.getBoundingClientRect();
    return {x: box.left, y: box.top, width: box.width, height: box.height,
            bar: box.top - top < 30 ? 0 : 1, cls: r.getAttribute('class'),
            title: a.querySelector('title').textContent, href: a.getAttribute('href')};
  });
  return {bands: Array.from(svg.querySelectorAll('a.band')).map(item),
          ranges: Array.from(svg.querySelectorAll('a.range')).map(item)};
})()"""


def check_map_against_pefile(browser, path_one, path_two, label):
    drawn = browser.evaluate(MAP_SCRIPT)
    sizes = [os.path.getsize(path_one), os.path.getsize(path_two)]
    bars = []
    for bar in (0, 1):
        rects = [r for band in drawn["bands"] for r in band if r["bar"] == bar]
        left = min(r["x"] for r in rects)
        right = max(r["x"] + r["width"] for r in rects)
        bars.append((left, right - left))
    # One scale for both: the bars' lengths stand as the files' sizes.
    expect(abs(bars[0][1] / bars[1][1] - sizes[0] / sizes[1]) < 0.01,
           f"{label}: bars {bars} for sizes {sizes}")
    for bar, path in ((0, path_one), (1, path_two)):
        pe = pefile.PE(path, fast_load=True)
        left, width = bars[bar]
        scale = width / sizes[bar]
        sections = sorted((s for s in pe.sections if s.SizeOfRawData > 0),
                          key=lambda s: s.PointerToRawData)
        expected = []
        for s in sections:
            name = s.Name.rstrip(b"\0").decode("ascii", "replace")
            expected.append((name, left + s.PointerToRawData * scale,
                             max(1.0, min(s.SizeOfRawData, sizes[bar] - s.PointerToRawData) * scale)))
        section_bands = sorted(
            (r for band in drawn["bands"] for r in band
             if r["bar"] == bar and r["title"].startswith("Section ")
             and "(" in r["title"].split("\n")[0]), key=lambda r: r["x"])
        expect([r["title"].split("\n")[0].split("(")[-1].rstrip(")") for r in section_bands]
               == [e[0] for e in expected],
               f"{label}, file {bar + 1}: section bands in the order "
               f"{[r['title'].split(chr(10))[0] for r in section_bands]}, pefile: {expected}")
        for band, (name, x, w) in zip(section_bands, expected):
            expect(abs(band["x"] - x) <= 1.0 and abs(band["width"] - w) <= 1.0,
                   f"{label}, file {bar + 1}: {name} drawn at {band['x']:.1f}+{band['width']:.1f},"
                   f" expected {x:.1f}+{w:.1f}")
        pe.close()
    return drawn


def centre(rect):
    """A pixel inside a rectangle, however thin."""
    return int(rect["x"] + min(rect["width"], 2) / 2), int(rect["y"] + rect["height"] / 2)


def check_pair_page(browser, program, scratch, linked):
    one, other = os.path.join(linked, "rebuild-1.exe"), os.path.join(linked, "rebuild-other.exe")
    page = write_page(program, os.path.join(scratch, "pair.html"), one, other)
    browser.open(page)

    # The verdict on top, in the words and counts of the text format.
    verdict = browser.evaluate("document.querySelector('h1.verdict').innerText")
    text = text_output(program, one, other)
    counts = [line for line in text.splitlines()
              if "differ" in line and not line.startswith("Verdict")][-1].rstrip(".")
    expect(verdict == f"Different: {counts}.", f"verdict {verdict!r}, text format {counts!r}")
    expect(browser.evaluate("document.querySelector('h1.verdict').getBoundingClientRect().top")
           < browser.evaluate("document.querySelector('svg.map').getBoundingClientRect().top"),
           "the verdict stands above the map")

    drawn = check_map_against_pefile(browser, one, other, "rebuild-1 and rebuild-other")
    changed = [r for item in drawn["ranges"] for r in item if r["cls"] == "changed"]
    if not expect(changed, "a changed range drawn"):
        return
    # The colour of a changed range, on the screen.
    rect = changed[0]
    picture = browser.screenshot()
    x, y = centre(rect)
    expect(picture.pixel(x, y) == CHANGED,
           f"changed range at {x},{y}: pixel {picture.pixel(x, y)}, expected {CHANGED}")

    # A click on it goes to its row, which shows its offset.
    browser.click(x, y)
    # The navigation, and the scroll to the row after it, land a little
    # after the click.
    browser.wait_for("""(() => {
      const row = document.getElementById(decodeURIComponent(location.hash.slice(1)));
      const box = row && row.getBoundingClientRect();
      return box && box.top >= 0 && box.bottom <= innerHeight && box.height > 0;
    })()""")
    row = browser.evaluate("""(() => {
      const row = document.getElementById(decodeURIComponent(location.hash.slice(1)));
      if (!row) return null;
      const box = row.getBoundingClientRect();
      return {hash: location.hash, cells: Array.from(row.cells).map((c) => c.innerText),
              visible: box.top >= 0 && box.bottom <= innerHeight && box.height > 0};
    })()""")
    if expect(row, f"a click on the range at {x},{y} reached no row"):
        expect(row["hash"] == rect["href"], f"click went to {row['hash']}, link {rect['href']}")
        expect(row["visible"], f"row {row} not in view after the click")
        offset = rect["title"].split("File 1: at ")[1].split("\n")[0]
        expect(offset in row["cells"], f"row {row['cells']} lacks the range's offset {offset}")

    # The switch: rows that do not differ go, those that differ stay.
    counts = lambda: browser.evaluate("""(() => {
      const shown = (sel) => Array.from(document.querySelectorAll(sel))
                                  .filter((r) => r.offsetHeight > 0).length;
      return [shown('tr.same'), shown('tr.differs'), document.querySelectorAll('tr.differs').length];
    })()""")
    before = counts()
    browser.evaluate("window.scrollTo(0, 0)")
    toggle = browser.evaluate(
        "(() => { const b = document.getElementById('only-diff').getBoundingClientRect();"
        " return [b.left + b.width / 2, b.top + b.height / 2]; })()")
    browser.click(*toggle)
    after = counts()
    expect(before[0] > 0 and after[0] == 0 and after[1] == after[2] == before[1],
           f"only what differs: same/differing rows shown {before} before, {after} after")
    browser.click(*toggle)

    # A header sorts its table.
    names_now = ("Array.from(document.querySelectorAll('#dos_header tbody tr td:nth-child(2)'))"
                 ".map((c) => c.textContent)")
    is_sorted = (f"(() => {{ const n = {names_now};"
                 " return n.every((v, i) => i == 0 || n[i - 1].toLowerCase() <= v.toLowerCase()); })()")
    # Under load a click sent while the page still lays out can land before
    # the header is where it was measured: measured again and sent again.
    for _ in range(3):
        values = browser.evaluate("""(() => {
          const table = document.querySelector('#dos_header table');
          const th = table.querySelectorAll('th')[1];
          th.scrollIntoView({block: 'center'});
          const b = th.getBoundingClientRect();
          return [b.left + 5, b.top + b.height / 2];
        })()""")
        browser.click(*values)
        if browser.wait_for(is_sorted, seconds=2):
            break
    names = browser.evaluate(names_now)
    expect(names == sorted(names, key=str.lower) and len(names) == 19,
           f"DOS header rows sorted by field: {names}")

    # Rebuild noise only: its ranges in the noise colour.
    two = os.path.join(linked, "rebuild-2.exe")
    page = write_page(program, os.path.join(scratch, "noise.html"), one, two)
    browser.open(page)
    drawn = check_map_against_pefile(browser, one, two, "rebuild-1 and rebuild-2")
    noise = [r for item in drawn["ranges"] for r in item]
    expect(noise and all(r["cls"] == "noise" for r in noise),
           f"rebuild noise drawn as {[r['cls'] for r in noise]}")
    if noise:
        picture = browser.screenshot()
        x, y = centre(noise[0])
        expect(picture.pixel(x, y) == NOISE,
               f"noise range at {x},{y}: pixel {picture.pixel(x, y)}, expected {NOISE}")


def check_without_scripts(browser, program, scratch, linked, real):
    """Scripting off: every table open and every row shown, a folder's pair
    details still a click away."""
    one, other = os.path.join(linked, "rebuild-1.exe"), os.path.join(linked, "rebuild-other.exe")
    page = write_page(program, os.path.join(scratch, "pair.html"), one, other)
    browser.open(page, scripts=False)
    shown = browser.evaluate("""(() => {
      const tables = Array.from(document.querySelectorAll('details.tbl'));
      const rows = Array.from(document.querySelectorAll('details.tbl tbody:not(.more) tr'));
      return {tables: tables.length, open: tables.filter((d) => d.open).length,
              rows: rows.length, shown: rows.filter((r) => r.offsetHeight > 0).length,
              map: document.querySelector('svg.map').getBoundingClientRect().height};
    })()""")
    expect(shown["tables"] >= 5 and shown["open"] == shown["tables"]
           and shown["rows"] == shown["shown"] and shown["map"] > 0,
           f"without scripts: {shown}")
    text = text_output(program, one, other)
    for title in ("DOS header", "File header", "Optional header", "Data directories", "Bytes"):
        if title in text:
            heading = "Byte regions" if title == "Bytes" else title
            expect(browser.evaluate(f"Array.from(document.querySelectorAll('details.tbl > summary'))"
                                    f".some((s) => s.innerText.startsWith({heading!r}))"),
                   f"without scripts: no {heading} table")

    folders = make_folders(scratch, real)
    page = write_page(program, os.path.join(scratch, "folder.html"), *folders)
    browser.open(page, scripts=False)
    link = browser.evaluate("""(() => {
      const a = Array.from(document.querySelectorAll('.entry.differs .path a'))[0];
      a.scrollIntoView({block: 'center'});
      const b = a.getBoundingClientRect();
      return [b.left + 10, b.top + b.height / 2, a.getAttribute('href')];
    })()""")
    browser.click(link[0], link[1])
    details = browser.wait_for(f"document.getElementById({link[2][1:]!r}).offsetHeight", seconds=10)
    expect(details > 0, "without scripts: a pair's details do not open on its link")


def make_folders(scratch, real):
    one, two = os.path.join(scratch, "one"), os.path.join(scratch, "two")
    if os.path.isdir(one):
        return one, two
    for side in (one, two):
        os.makedirs(os.path.join(side, "sub"))
        shutil.copyfile(os.path.join(real, "kernel32.dll"), os.path.join(side, "kernel32.dll"))
        shutil.copyfile(os.path.join(real, "msvcrt.dll"), os.path.join(side, "sub", "msvcrt.dll"))
        with open(os.path.join(side, "notes.txt"), "w") as note:
            note.write("not a PE file")
    # Changed in one byte of its code: different; the larger file.
    changed = os.path.join(two, "sub", "msvcrt.dll")
    with open(changed, "r+b") as f:
        pe = pefile.PE(changed, fast_load=True)
        f.seek(pe.sections[0].PointerToRawData + 100)
        byte = f.read(1)
        f.seek(-1, 1)
        f.write(bytes([byte[0] ^ 0xFF]))
        pe.close()
    shutil.copyfile(os.path.join(real, "user32.dll"), os.path.join(one, "only-here.dll"))
    return one, two


def check_folder_page(browser, program, scratch, real):
    folders = make_folders(scratch, real)
    page = write_page(program, os.path.join(scratch, "folder.html"), *folders)
    browser.open(page)
    text = text_output(program, *folders)
    summary = browser.evaluate("document.querySelector('.summary').innerText")
    expect(summary == text.strip().splitlines()[-1], f"summary {summary!r}")
    expect(browser.evaluate("document.querySelector('.summary').getBoundingClientRect().top <"
                            " document.querySelector('.entries').getBoundingClientRect().top"),
           "the summary stands above the pairs")
    rows = lambda: browser.evaluate(
        "Array.from(document.querySelectorAll('.entries > .entry')).map((e) =>"
        " [e.querySelector('.status').textContent, e.querySelector('.path').textContent.trim(),"
        "  Number(e.getAttribute('data-size1') || -1)])")
    before = rows()
    expect(len(before) == 4, f"a row per entry: {before}")

    def click_head(key):
        spot = browser.evaluate(
            f"(() => {{ const b = document.querySelector('.pairs-head button[data-key={key}]')"
            f".getBoundingClientRect(); return [b.left + 5, b.top + b.height / 2]; }})()")
        browser.click(*spot)

    click_head("rank")
    by_verdict = rows()
    expect([r[0] for r in by_verdict][:2] == ["different", "only in 1"],
           f"sorted by verdict: {by_verdict}")
    click_head("size1")
    click_head("size1")
    by_size = rows()
    expect([r[2] for r in by_size] == sorted((r[2] for r in by_size), reverse=True),
           f"sorted by size, largest first: {by_size}")

    # The different pair's details, on demand, in the same page.
    details_height = ("(() => { const d = document.querySelector('.entry.differs .pair-details');"
                      " return d ? d.offsetHeight : 0; })()")
    hidden = browser.evaluate(details_height)
    link = browser.evaluate("""(() => {
      const a = document.querySelector('.entry.differs .path a');
      a.scrollIntoView();
      const b = a.getBoundingClientRect();
      return [b.left + 10, b.top + b.height / 2];
    })()""")
    browser.click(*link)
    browser.wait_for(details_height)
    shown = browser.evaluate("""(() => {
      const d = document.querySelector('.entry.differs .pair-details');
      return [d.offsetHeight, d.querySelector('h1.verdict').innerText];
    })()""")
    expect(hidden == 0 and shown[0] > 0 and shown[1].startswith("Different: "),
           f"pair details: hidden {hidden}, then {shown}")


def check_hostile_names(browser, program, scratch, real):
    """Section names and export names that are markup, a character that
    reverses text, bytes that are no UTF-8: shown as text, never as markup."""
    source = os.path.join(real, "msvcrt.dll")
    hostile = os.path.join(scratch, "hostile.dll")
    shutil.copyfile(source, hostile)
    names = [b"<script>", b"<b>x</b>", b"&amp;"]
    pe = pefile.PE(hostile)
    for section, name in zip(pe.sections, names):
        section.Name = name.ljust(8, b"\0")[:8]
    # Export names as markup, with a character that reverses text and bytes
    # that are no UTF-8, each as long as the name it replaces.
    long_names = [rva for rva in _export_name_rvas(pe) if len(pe.get_string_at_rva(rva)) >= 12]
    length = len(pe.get_string_at_rva(long_names[0]))
    markup = b"<i>" + b"y" * (length - 7) + b"</i>"
    pe.set_bytes_at_rva(long_names[0], markup)
    length = len(pe.get_string_at_rva(long_names[1]))
    pe.set_bytes_at_rva(long_names[1], b"\xe2\x80\xaeexe.\xff\xfe" + b"z" * (length - 9))
    pe.write(hostile)
    pe.close()

    page = write_page(program, os.path.join(scratch, "hostile.html"), source, hostile)
    browser.open(page)
    seen = browser.evaluate("""(() => ({
      text: document.body.innerText,
      elements: ['script', 'b', 'i'].map((t) => document.getElementsByTagName(t).length),
      title: document.title}))()""")
    expect(seen["elements"] == [1, 0, 0],
           f"elements script/b/i in the page: {seen['elements']} (only the page's own script)")
    for shown in ("<script>", "<b>x</b>", "&amp;", "\\u{202E}exe.\\xFF\\xFEzzz", markup.decode()):
        expect(shown in seen["text"], f"{shown!r} not shown as text")
    expect("\u202e" not in seen["text"], "a character that reverses text reached the page")


def _export_name_rvas(pe):
    directory = pe.DIRECTORY_ENTRY_EXPORT.struct
    for i in range(directory.NumberOfNames):
        yield pe.get_dword_at_rva(directory.AddressOfNames + 4 * i)


def check_page_size(program, scratch, real):
    """A pair of files near 20 MB, changed in thousands of places: its page
    under 1 MB, and what was left out of it said."""
    source = os.path.join(real, "wined3d.dll")
    changed = os.path.join(scratch, "wined3d-changed.dll")
    data = bytearray(open(source, "rb").read())
    for at in range(0x1000, len(data), 4096):
        data[at] ^= 0x5A
    open(changed, "wb").write(data)
    page = write_page(program, os.path.join(scratch, "large.html"), source, changed)
    size = os.path.getsize(page)
    print(f"page of a {len(data)}-byte pair: {size} bytes")
    expect(size <= 1 << 20, f"page of a {len(data)}-byte pair is {size} bytes")
    expect(b"more" in open(page, "rb").read(), "the ranges left out are not said")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--linked", required=True)
    parser.add_argument("--real", required=True)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="twinlens-html-")
    try:
        with Browser() as browser:
            check_pair_page(browser, args.program, scratch, args.linked)
            check_without_scripts(browser, args.program, scratch, args.linked, args.real)
            check_folder_page(browser, args.program, scratch, args.real)
            check_hostile_names(browser, args.program, scratch, args.real)
        check_page_size(args.program, scratch, args.real)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed", file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

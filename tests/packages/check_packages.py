"""Checks the packages that scripts/package.sh makes.

deb: the .deb's contents (dpkg-deb -c) and control data (dpkg-deb -I, -f);
lintian's verdict (any error fails, warnings and notes are printed); its
command, unpacked into a scratch folder (dpkg -x), run there: --version,
two folders compared, no sanitizer in it; its manual page; its copyright
file, which must say what LICENSE says, and its changelog, whose newest
entry must be this version's.

zip: the .zip's members (LICENSE as it is in the sources); each program a
PE file of its build's machine and subsystem; this build's programs started
once under Wine: twinlens-diff.exe --version, and twinlens.exe until its
main window shows, then closed.

A package that is not there is reported skipped (exit code 77): CTest runs
without scripts/package.sh, which scripts/test.sh runs before it.

Usage: check_packages.py deb PACKAGE_DIR VERSION
       check_packages.py zip PACKAGE_DIR VERSION 64-bit|32-bit --wine-run SCRIPT
           --wine STATE --start-and-close EXE
"""

import argparse
import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

failures = []

# The sources' LICENSE, which both packages carry.
LICENSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def package(folder, pattern):
    found = sorted(glob.glob(os.path.join(folder, pattern)))
    if not found:
        print("SKIPPED: no %s in %s; scripts/package.sh makes the packages" % (pattern, folder))
        sys.exit(77)
    expect(len(found) == 1, "one package: %s" % found)
    return found[0]


def check_deb(folder, version):
    deb = package(folder, "twinlens-diff_*.deb")
    expect(os.path.basename(deb) == "twinlens-diff_%s_amd64.deb" % version, "file name %s" % deb)

    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
    expect(files == ["./usr/bin/twinlens-diff", "./usr/share/doc/twinlens-diff/changelog.gz",
                     "./usr/share/doc/twinlens-diff/copyright",
                     "./usr/share/doc/twinlens-diff/twinlens-diff-json.md",
                     "./usr/share/man/man1/twinlens-diff.1.gz"],
           "contents: %s" % files)
    executable = [line for line in listing if line.endswith("/usr/bin/twinlens-diff")]
    expect(executable and executable[0].startswith("-rwxr-xr-x root/root"),
           "the command: %s" % executable)
    # Folders 0755 and the other files 0644, all root's, whatever the packer's umask.
    others = [line for line in listing if line not in executable and not (
        line.startswith("drwxr-xr-x root/root ") or line.startswith("-rw-r--r-- root/root "))]
    expect(not others, "modes or owners: %s" % others)

    info = run("dpkg-deb", "-I", deb).stdout
    expect("Description: compare the headers of PE files and folders of them\n" in info and
           "\n  Given two folders" not in info and "folders, it\n" in info,
           "description: %s" % info)
    fields = {}
    for field in ("Package", "Version", "Architecture", "Section", "Priority", "Maintainer",
                  "Depends", "Installed-Size"):
        fields[field] = run("dpkg-deb", "-f", deb, field).stdout.strip()
    expect(fields["Package"] == "twinlens-diff" and fields["Version"] == version and
           fields["Architecture"] == "amd64" and fields["Section"] == "utils" and
           fields["Priority"] == "optional" and "<" in fields["Maintainer"],
           "control fields: %s" % fields)
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    # libssl3: libcrypto gives the digests and decodes the signatures; the
    # C++ runtime is linked in (each run starts faster without binding it).
    expect(sorted(depends) == ["libc6", "libssl3"],
           "Depends: %s" % fields["Depends"])

    check_lintian(deb)

    scratch = tempfile.mkdtemp(prefix="twinlens-deb-")
    try:
        expect(run("dpkg", "-x", deb, scratch).returncode == 0, "dpkg -x")
        command = os.path.join(scratch, "usr", "bin", "twinlens-diff")
        done = run(command, "--version")
        expect(done.returncode == 0 and done.stdout == "twinlens-diff %s\n" % version,
               "--version: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        needed = run("readelf", "-d", command).stdout
        expect("asan" not in needed and "ubsan" not in needed, "libraries: %s" % needed)
        with open(command, "rb") as f:
            binary = f.read()
        expect(b"AddressSanitizer" not in binary and b"__ubsan" not in binary,
               "the packaged command is a sanitizer build")

        # Two folders, through the unpacked command.
        real = "/usr/lib/i386-linux-gnu/wine/i386-windows"
        one, two = os.path.join(scratch, "one"), os.path.join(scratch, "two")
        os.makedirs(one)
        os.makedirs(two)
        for name, source_one, source_two in [("a.dll", "kernel32.dll", "kernel32.dll"),
                                             ("b.dll", "user32.dll", "gdi32.dll")]:
            shutil.copy(os.path.join(real, source_one), os.path.join(one, name))
            shutil.copy(os.path.join(real, source_two), os.path.join(two, name))
        done = run(command, "--format=json", "--only-differences", one, two)
        summary = json.loads(done.stdout)["summary"] if done.stdout.startswith("{") else None
        expect(done.returncode == 1 and summary == {"compared": 2, "same": 1, "identical": 1,
                                                     "equivalent": 0, "different": 1,
                                                    "only_in": 0, "skipped": 0, "trouble": 0,
                                                    "signed_not_matching": 0},
               "two folders: %d %s %r" % (done.returncode, summary, done.stderr))

        with gzip.open(os.path.join(scratch, "usr/share/man/man1/twinlens-diff.1.gz"), "rt") as f:
            manual = f.read()
        expect(".TH \"twinlens-diff\" \"1\"" in manual and "DIR1" in manual,
               "manual page: %r" % manual[:300])
        # Every file the manual names under /usr is one the package installs;
        # the description says what the program does now.
        for named in sorted(set(re.findall(r"/usr/[\w./-]*\w", manual.replace("\\&", "")))):
            expect("." + named in files, "the manual names %s, which the package lacks" % named)
        expect("three small chunks" not in info and "every byte" in info,
               "description: %r" % info)

        doc = os.path.join(scratch, "usr/share/doc/twinlens-diff")
        if expect(os.path.isfile(os.path.join(doc, "copyright")), "no copyright file"):
            with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
                check_copyright(f.read())
        if expect(os.path.isfile(os.path.join(doc, "changelog.gz")), "no changelog"):
            with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
                newest = f.readline()
            expect(newest.startswith("twinlens-diff (%s) " % version), "changelog: %r" % newest)
    finally:
        shutil.rmtree(scratch)
    print("%s: contents, control data, lintian, the command run from it, its manual page, "
          "copyright and changelog" % deb)


def check_lintian(deb):
    """Fails on every error lintian reports; prints its warnings and notes."""
    try:
        done = run("lintian", "--display-info", deb)
    except FileNotFoundError:
        expect(False, "lintian is not installed; scripts/setup-machine.sh installs it")
        return
    tags = done.stdout.splitlines()
    for line in tags:
        print("lintian:", line)
    errors = [line for line in tags if line.startswith("E:")]
    expect(not errors, "lintian errors: %s" % errors)
    # lintian ends with 0 when it checked the package and found no error; any
    # other status without an E: line means it could not check it (a file it
    # cannot read ends with 2 too).
    expect(done.returncode == 0 or errors, "lintian failed: %d %r" % (done.returncode, done.stderr))


def check_copyright(text):
    """The Debian copyright file, in the machine-readable format, says what LICENSE says:
    its copyright line and, indented with "." for blank lines, its licence text."""
    with open(LICENSE, encoding="utf-8") as f:
        licence = f.read()
    copyright_line = next(line for line in licence.splitlines() if line.startswith("Copyright (c) "))
    body = licence[licence.index("Permission is hereby granted"):].rstrip("\n")
    indented = "\n".join(" " + line if line else " ." for line in body.split("\n"))
    paragraphs = text.split("\n\n")
    expect(len(paragraphs) == 2 and paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
           "copyright header: %r" % paragraphs[0])
    expect(paragraphs[-1] == "Files: *\nCopyright: %s\nLicense: Expat\n%s\n"
           % (copyright_line[len("Copyright (c) "):], indented),
           "copyright files paragraph: %r" % paragraphs[-1])


def pe_machine_and_subsystem(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    at = int.from_bytes(data[60:64], "little")
    machine = int.from_bytes(data[at + 4:at + 6], "little")
    subsystem = int.from_bytes(data[at + 24 + 68:at + 24 + 70], "little")
    return machine, subsystem


def check_zip(folder, version, build, wine_run, wine_state, start_and_close):
    archive = package(folder, "twinlens-*-windows.zip")
    top = "twinlens-%s-windows/" % version
    expect(os.path.basename(archive) == "twinlens-%s-windows.zip" % version, "file name %s" % archive)
    with zipfile.ZipFile(archive) as z:
        members = sorted(n for n in z.namelist() if not n.endswith("/"))
        expect(members == [top + n for n in ("32-bit/twinlens-diff.exe", "32-bit/twinlens.exe",
                                             "64-bit/twinlens-diff.exe", "64-bit/twinlens.exe",
                                             "LICENSE", "README.md")],
               "members: %s" % members)
        if top + "LICENSE" in members:
            with open(LICENSE, "rb") as f:
                expect(z.read(top + "LICENSE") == f.read(),
                       "LICENSE in the .zip is not the sources'")
        scratch = tempfile.mkdtemp(prefix="twinlens-zip-")
        z.extractall(scratch)
    try:
        root = os.path.join(scratch, top)
        for bits, machine in (("64-bit", 0x8664), ("32-bit", 0x14C)):
            for name, subsystem in (("twinlens.exe", 2), ("twinlens-diff.exe", 3)):
                got = pe_machine_and_subsystem(os.path.join(root, bits, name))
                expect(got == (machine, subsystem), "%s/%s: machine and subsystem %s"
                       % (bits, name, [hex(v) for v in got]))

        command = os.path.join(root, build, "twinlens-diff.exe")
        done = run("sh", wine_run, wine_state, command, "--version")
        if done.returncode == 77:
            print(done.stdout.strip())
            sys.exit(77)
        expect(done.returncode == 0 and done.stdout.replace("\r", "") ==
               "twinlens-diff %s\n" % version,
               "%s/twinlens-diff.exe --version: %d %r %r"
               % (build, done.returncode, done.stdout, done.stderr))

        window = os.path.join(root, build, "twinlens.exe")
        windows_path = "Z:" + os.path.abspath(window).replace("/", "\\")
        done = run("sh", wine_run, wine_state, start_and_close, windows_path)
        expect(done.returncode == 0 and "main window" in done.stdout,
               "%s/twinlens.exe started and closed: %d %r %r"
               % (build, done.returncode, done.stdout, done.stderr))
        print(done.stdout.strip().replace("\r", ""))
    finally:
        shutil.rmtree(scratch)
    print("%s: members, machines, %s programs started under Wine" % (archive, build))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["deb", "zip"])
    parser.add_argument("folder")
    parser.add_argument("version")
    parser.add_argument("build", nargs="?")
    parser.add_argument("--wine-run")
    parser.add_argument("--wine")
    parser.add_argument("--start-and-close")
    options = parser.parse_args()
    if options.kind == "deb":
        check_deb(options.folder, options.version)
    else:
        check_zip(options.folder, options.version, options.build, options.wine_run, options.wine,
                  options.start_and_close)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

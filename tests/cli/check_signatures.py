"""Holds twinlens-diff's signature rows against osslsigncode's and openssl's on
copies of linked files signed here, and on the EFI programs Debian ships
both signed and unsigned.

Made here, from an unsigned build of even size and one of odd size (3 bytes
past a multiple of 8, so that the signer pads it): a SHA-256 signature with
an RFC 3161 time stamp from osslsigncode's own authority, a SHA-1 signature
nested in it, the signatures removed again, and the signed file with one
byte of code changed after signing. Each signature's signed digest and the
file's digest are osslsigncode verify's; the signed, the unsigned and the
unsigned-again files are equivalent with --reproducible, the changed one is
different and its digest "does not match"; the records say the same.

Debian's (scripts/setup-machine.sh unpacks them under --efi): each signed
program is equivalent to its unsigned build with --reproducible, has its
Authenticode digest, every signature matches it and its signer's signature
verifies; osslsigncode's digest is the same where it reads the file.

Usage: check_signatures.py --program EXE --linked DIR [--efi DIR]
                           [--wine STATE --wine-run SCRIPT]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

import pefile

failures = []

# Debian's EFI programs: (unsigned, signed), under the folder of each package.
EFI_PAIRS = [
    ("fwupd-unsigned/usr/libexec/fwupd/efi/fwupdx64.efi",
     "fwupd-amd64-signed/usr/libexec/fwupd/efi/fwupdx64.efi.signed"),
    ("shim-unsigned/usr/lib/shim/shimx64.efi", "shim-signed/usr/lib/shim/shimx64.efi.signed"),
    ("shim-unsigned/usr/lib/shim/mmx64.efi",
     "shim-helpers-amd64-signed/usr/lib/shim/mmx64.efi.signed"),
    ("shim-unsigned/usr/lib/shim/fbx64.efi",
     "shim-helpers-amd64-signed/usr/lib/shim/fbx64.efi.signed"),
] + [("grub-efi-amd64-bin/usr/lib/grub/x86_64-efi/monolithic/%s.efi" % name,
      "grub-efi-amd64-signed/usr/lib/grub/x86_64-efi-signed/%s.efi.signed" % name)
     for name in ("gcdx64", "grubnetx64", "grubnetx64-installer", "grubx64")]

MATCHES = "matches"
DOES_NOT_MATCH = "does not match: the file changed after it was signed"
EQUIVALENT = "Verdict: equivalent (every byte that differs is rebuild noise).\n"


def fail(what):
    failures.append(what)
    if len(failures) <= 30:
        print("FAIL:", what, file=sys.stderr)


def expect(condition, what):
    if not condition:
        fail(what)
    return condition


def run(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=600)


class Program:
    """The program, natively or a Windows build under Wine (through
    cmake/wine/wine-run.sh STATE, paths given as Z:\\ paths): both are held
    to the same texts, so the builds give the same rows."""

    def __init__(self, exe, wine_state=None, wine_run=None):
        self.exe = exe
        self.prefix = [wine_run, wine_state] if wine_state else []

    def command(self, arguments):
        def arg(a):
            if self.prefix and os.path.exists(a):
                return "Z:" + os.path.abspath(a).replace("/", "\\")
            return a
        return self.prefix + [self.exe] + [arg(a) for a in arguments]

    def run(self, *arguments):
        done = run(self.command(arguments))
        if self.prefix and done.returncode not in (0, 1, 2):
            # Wine's rare hiccup at a prefix's first runs, told from a crash
            # by running again (as check_twinlens_diff.py does).
            done = run(self.command(arguments))
        return done

    def compare(self, *arguments):
        done = self.run(*arguments)
        return done.returncode, done.stdout.replace("\r\n", "\n")

    def show(self, path):
        done = self.run("--show", "--format=json", path)
        expect(done.returncode == 0, "--show %s: %d %s" % (path, done.returncode, done.stderr))
        return json.loads(done.stdout)["results"][0]

    def record(self, path):
        done = self.run("--show", "--records", path)
        expect(done.returncode == 0, "--records %s: %s" % (path, done.stderr))
        return json.loads(done.stdout.splitlines()[0])


def tables(result):
    """Each structure table of a shown file as {row name: its value}."""
    return {table["name"]: {row["name"]: row["values"][0] for row in table["rows"]}
            for table in result["structures"]}


def signature_tables(shown):
    return [shown[name] for name in ["signature"] + ["signature_%d" % n for n in range(2, 65)]
            if name in shown]


def osslsigncode_digests(path):
    """osslsigncode verify's (signed digest, computed digest) per signature,
    lower-case hex; None where it cannot read the file's signatures."""
    out = run(["osslsigncode", "verify", "-in", path]).stdout
    current = re.findall(r"^Current message digest\s*:\s*([0-9A-F]+)", out, re.M)
    calculated = re.findall(r"^Calculated message digest\s*:\s*([0-9A-F]+)", out, re.M)
    if not current or len(current) != len(calculated):
        return None
    return [(c.lower(), d.lower()) for c, d in zip(current, calculated)]


def equivalent(program, one, two, what):
    status, out = program.compare("--reproducible", one, two)
    return expect(status == 0 and (out.endswith(EQUIVALENT) or "identical" in out[-80:]),
                  "%s: --reproducible %s %s: %d %r" % (what, one, two, status, out[-400:]))


def changed_in_code(path, out):
    """A copy with one byte of its first section's raw data changed."""
    data = bytearray(open(path, "rb").read())
    section = pefile.PE(path, fast_load=True).sections[0]
    data[section.PointerToRawData + 0x10] ^= 0x01
    open(out, "wb").write(data)


def check_made_here(program, linked, folder):
    def sh(*command):
        subprocess.run(command, check=True, capture_output=True)

    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    tsa_key, tsa_cert = os.path.join(folder, "tsa-key.pem"), os.path.join(folder, "tsa.pem")
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
       "-days", "2", "-subj", "/C=DE/O=Twinlens Checks/CN=Check Signer")
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", tsa_key, "-out",
       tsa_cert, "-days", "2", "-subj", "/C=DE/O=Twinlens Checks/CN=Check Authority",
       "-addext", "extendedKeyUsage=critical,timeStamping")
    authority = "CN=Check Authority,O=Twinlens Checks,C=DE"

    # osslsigncode's own authority came with version 2.6 (Debian 12 has 2.5).
    help_text = run(["osslsigncode", "--help"])
    stamps = "-TSA-certs" in help_text.stdout + help_text.stderr
    if not stamps:
        print("note: this osslsigncode cannot time-stamp; signing times are the signer's own")
    time_stamp = ["-TSA-certs", tsa_cert, "-TSA-key", tsa_key, "-TSA-time", "1700000000"]

    base = os.path.join(linked, "rebuild-1.exe")
    odd = os.path.join(folder, "odd.exe")
    data = open(base, "rb").read() + b"\x11\x22\x33"
    open(odd, "wb").write(data)
    expect(len(data) % 8 != 0, "odd.exe's size is no multiple of 8")
    for unsigned in (base, odd):
        name = os.path.splitext(os.path.basename(unsigned))[0]
        signed = os.path.join(folder, name + "-signed.exe")
        nested = os.path.join(folder, name + "-nested.exe")
        removed = os.path.join(folder, name + "-removed.exe")
        tampered = os.path.join(folder, name + "-tampered.exe")
        sh("osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-time",
           "1700000000", *(time_stamp if stamps else []), "-in", unsigned, "-out", signed)
        sh("osslsigncode", "sign", "-nest", "-certs", cert, "-key", key, "-h", "sha1", "-time",
           "1700000100", "-in", signed, "-out", nested)
        sh("osslsigncode", "remove-signature", "-in", nested, "-out", removed)
        changed_in_code(nested, tampered)

        theirs = osslsigncode_digests(nested)
        if not expect(theirs and len(theirs) == 2, "%s: osslsigncode's digests %r" % (nested, theirs)):
            continue
        shown = tables(program.show(nested))
        signatures = signature_tables(shown)
        expect(len(signatures) == 2, "%s: %d signatures" % (nested, len(signatures)))
        expect(shown["authenticode"]["Digest (SHA-256)"] == theirs[0][1],
               "%s: Authenticode digest %s, osslsigncode %s"
               % (nested, shown["authenticode"]["Digest (SHA-256)"], theirs[0][1]))
        expect(shown["authenticode"]["Signatures"] == "2", "%s: signature count" % nested)
        for rows, (signed_digest, _), algorithm in zip(signatures, theirs, ("SHA-256", "SHA-1")):
            expect(rows.get("Digest algorithm") == algorithm, "%s: %r" % (nested, rows))
            expect(rows.get("Signed digest (%s)" % algorithm) == signed_digest,
                   "%s: signed digest %r, osslsigncode %s" % (nested, rows, signed_digest))
            expect(rows.get("File digest") == MATCHES, "%s: %r" % (nested, rows.get("File digest")))
            expect(rows.get("Signer's signature", "").startswith("verifies"),
                   "%s: signer %r" % (nested, rows.get("Signer's signature")))
        expect(signatures[0].get("Signing time") == "2023-11-14 22:13:20 UTC"
               and (not stamps or (signatures[0].get("Signing time from") == "RFC 3161 time stamp"
                                   and signatures[0].get("Time-stamping authority") == authority)),
               "%s: time stamp %r" % (nested, signatures[0]))
        expect(signatures[1].get("Nested in") == "signature 1"
               and signatures[1].get("Signing time") == "2023-11-14 22:15:00 UTC",
               "%s: nested %r" % (nested, signatures[1]))

        # One program: the same Authenticode digest signed or not.
        for other in (unsigned, signed, removed):
            digest = tables(program.show(other))["authenticode"]["Digest (SHA-256)"]
            expect(digest == theirs[0][1], "%s: Authenticode digest %s" % (other, digest))
        for one, two in ((unsigned, signed), (unsigned, nested), (signed, nested),
                         (unsigned, removed), (removed, nested)):
            equivalent(program, one, two, "made here")
        status, out = program.compare("--reproducible", unsigned, nested)
        expect("(file 1: no signature; file 2: 2 signatures)" in out,
               "the noise rows say how many signatures: %r" % out[-600:])

        # Changed after signing: osslsigncode and twinlens-diff both see it.
        changed = osslsigncode_digests(tampered)
        expect(changed and all(c != d for c, d in changed), "osslsigncode %r" % changed)
        rows = signature_tables(tables(program.show(tampered)))
        expect([r.get("File digest") for r in rows] == [DOES_NOT_MATCH] * 2,
               "%s: %r" % (tampered, [r.get("File digest") for r in rows]))
        status, out = program.compare("--reproducible", unsigned, tampered)
        expect(status == 1 and out.endswith("Verdict: different.\n"),
               "%s: %d %r" % (tampered, status, out[-300:]))
        # Its own bytes but a signature that no longer holds: not equivalent.
        status, out = program.compare("--reproducible", nested, tampered)
        expect(status == 1, "%s against its intact self: %d" % (tampered, status))

        record = program.record(nested)
        expect(record["authenticode_sha256"] == theirs[0][1], "record %r" % record)
        expect([s["digest"] for s in record["signatures"]] == ["matches"] * 2
               and all(s["signer_verified"] for s in record["signatures"]),
               "record's signatures %r" % record["signatures"])
        record = program.record(tampered)
        expect([s["digest"] for s in record["signatures"]] == ["does-not-match"] * 2,
               "tampered record's signatures %r" % record["signatures"])

        # The folder summary counts the signed files that do not match: both
        # files of an identical pair, and the changed file of a pair.
        one, two = os.path.join(folder, name + "-one"), os.path.join(folder, name + "-two")
        for side, files in ((one, (tampered, nested, unsigned)), (two, (tampered, tampered, nested))):
            os.mkdir(side)
            for n, path in enumerate(files):
                with open(path, "rb") as source, open(os.path.join(side, "%d.exe" % n), "wb") as out:
                    out.write(source.read())
        status, out = program.compare("--format=json", "--reproducible", one, two)
        summary = json.loads(out)["summary"]
        expect(summary.get("signed_not_matching") == 3, "folder summary %r" % summary)
        status, out = program.compare("--reproducible", one, two)
        expect(out.rstrip().endswith("Signed files whose digest does not match: 3."),
               "folder summary line %r" % out[-200:])
    print("signed copies checked against osslsigncode")


def check_debian(program, efi, folder):
    equivalent_pairs = agreed = unreadable = 0
    for unsigned, signed in EFI_PAIRS:
        unsigned, signed = os.path.join(efi, unsigned), os.path.join(efi, signed)
        if not expect(os.path.exists(unsigned) and os.path.exists(signed),
                      "%s or %s missing: run scripts/setup-machine.sh" % (unsigned, signed)):
            continue
        if equivalent(program, unsigned, signed, "Debian"):
            equivalent_pairs += 1
        shown = tables(program.show(signed))
        digest = shown["authenticode"]["Digest (SHA-256)"]
        expect(tables(program.show(unsigned))["authenticode"]["Digest (SHA-256)"] == digest,
               "%s: Authenticode digest differs from its unsigned build's" % signed)
        signatures = signature_tables(shown)
        expect(len(signatures) >= 1, "%s: no signature" % signed)
        for rows in signatures:
            expect(rows.get("File digest") == MATCHES
                   and rows.get("Signer's signature", "").startswith("verifies"),
                   "%s: %r" % (signed, rows))
        theirs = osslsigncode_digests(signed)
        if theirs is None:
            unreadable += 1
        elif expect(theirs[0] == (digest, digest), "%s: osslsigncode %r, ours %s"
                    % (signed, theirs, digest)):
            agreed += 1
    grub = os.path.join(efi, EFI_PAIRS[-1][1])
    tampered = os.path.join(folder, "grubx64-tampered.efi")
    changed_in_code(grub, tampered)
    rows = signature_tables(tables(program.show(tampered)))
    expect(rows and rows[0].get("File digest") == DOES_NOT_MATCH, "%s: %r" % (tampered, rows))
    print("%d of %d Debian EFI pairs equivalent; osslsigncode's digest agreed on %d, "
          "and could not read %d" % (equivalent_pairs, len(EFI_PAIRS), agreed, unreadable))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--linked", required=True)
    parser.add_argument("--efi")
    parser.add_argument("--wine", metavar="STATE")
    parser.add_argument("--wine-run")
    options = parser.parse_args()
    program = Program(options.program, options.wine, options.wine_run)
    with tempfile.TemporaryDirectory() as folder:
        check_made_here(program, options.linked, folder)
        if options.efi:
            check_debian(program, options.efi, folder)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

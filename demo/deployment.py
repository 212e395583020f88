#!/usr/bin/env python3
"""Builds the demo deployment's site folder and the demo launcher's settings.

    deployment.py site SITE --packed demogame.lod --digest HEX
        copies the page templates, the packed module and its digest text, and
        writes the revocation list (which never lists HEX) into SITE;
    deployment.py launcher SITE --exe demo.exe --digest HEX
        publishes a launcher update: the launcher and its digest text;
    deployment.py config TEMPLATE OUT --origin http://127.0.0.1:PORT --digest HEX
        writes the demo config.lua with the server's address and the module's
        digest filled in.

HEX is the engine's file digest in its long text form (32 hexadecimal digits
as `mctool digest` prints them). Every file is written to a temporary name
beside it and then moved over the old one.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEX32 = re.compile(r"^[0-9a-fA-F]{32}$")


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def digest_bytes(text):
    """The 16 raw bytes of a digest's long text form: the text gives the four
    words w3 first, the raw form w0 first, each little-endian."""
    if not HEX32.match(text):
        raise ValueError("not a digest: %r" % text)
    words = [int(text[i:i + 8], 16) for i in range(0, 32, 8)]  # w3, w2, w1, w0
    return struct.pack("<4I", *reversed(words))


def revocation_list(keep):
    """Two revoked loaders that are not the demo's: one with a message, one
    without (the launcher then shows its own text)."""
    records = []
    for seed, message in (("withdrawn demo loader 1", "This loader was withdrawn."), ("withdrawn demo loader 2", "")):
        raw = hashlib.md5(seed.encode("ascii")).digest()
        if raw == keep:
            raw = bytes(b ^ 0xFF for b in raw)
        text = message.encode("utf-16-le")
        records.append(raw + struct.pack("<I", len(message)) + text)
    return b"".join(records)


def read_text_digest(value):
    value = value.strip()
    if not HEX32.match(value):
        sys.exit("deployment.py: %r is not 32 hexadecimal digits" % value)
    return value.lower()


def cmd_site(args):
    digest = read_text_digest(args.digest)
    site = os.path.abspath(args.site)
    for folder, _, files in os.walk(os.path.join(HERE, "site")):
        for name in files:
            source = os.path.join(folder, name)
            relative = os.path.relpath(source, os.path.join(HERE, "site"))
            with open(source, "rb") as f:
                write(os.path.join(site, relative), f.read())
    with open(args.packed, "rb") as f:
        write(os.path.join(site, "loader", "demogame.lod"), f.read())
    write(os.path.join(site, "loader", "demogame.md5"), digest.encode("ascii"))
    write(os.path.join(site, "loader", "revoked.bin"), revocation_list(digest_bytes(digest)))


def cmd_launcher(args):
    digest = read_text_digest(args.digest)
    site = os.path.abspath(args.site)
    tmp = os.path.join(site, "mc", "mc.exe.tmp")
    os.makedirs(os.path.dirname(tmp), exist_ok=True)
    shutil.copyfile(args.exe, tmp)
    os.replace(tmp, os.path.join(site, "mc", "mc.exe"))
    # Exactly the 32 digits, no line end: the launcher compares the whole text.
    write(os.path.join(site, "mc", "mc.md5"), digest.encode("ascii"))


def cmd_config(args):
    digest = read_text_digest(args.digest)
    if not re.match(r"^http://127\.0\.0\.1:\d{1,5}$", args.origin):
        sys.exit("deployment.py: the demo serves http://127.0.0.1:PORT only, not %r" % args.origin)
    with open(args.template, encoding="utf-8") as f:
        text = f.read()
    text, origins = re.subn(r'^local origin = ".*"', 'local origin = "%s"' % args.origin, text, flags=re.M)
    text, digests = re.subn(r'^local moduleDigest = ".*"', 'local moduleDigest = "%s"' % digest, text, flags=re.M)
    if origins != 1 or digests != 1:
        sys.exit("deployment.py: %s lacks its origin or moduleDigest line" % args.template)
    write(args.out, text.encode("utf-8"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("site")
    p.add_argument("site")
    p.add_argument("--packed", required=True)
    p.add_argument("--digest", required=True)
    p.set_defaults(run=cmd_site)
    p = sub.add_parser("launcher")
    p.add_argument("site")
    p.add_argument("--exe", required=True)
    p.add_argument("--digest", required=True)
    p.set_defaults(run=cmd_launcher)
    p = sub.add_parser("config")
    p.add_argument("template")
    p.add_argument("out")
    p.add_argument("--origin", required=True)
    p.add_argument("--digest", required=True)
    p.set_defaults(run=cmd_config)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()

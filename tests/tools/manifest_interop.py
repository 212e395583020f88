#!/usr/bin/env python3
"""Checks `mctool manifest build` and `show` against a reader that knows only
the published byte layouts.

A folder of files is published three ways (text manifest, binary "WOC1"
manifest, compressed resources); this script parses each manifest itself,
cuts every resource out of the pack by its offset and length, and checks
the bytes (expanding containers with Python's zlib) and the engine's block
digest, computed here from its definition. Then `show` must print what the
manifest holds, refuse a cut binary manifest with a non-zero exit, and a
refused build must leave the previous pack and manifest untouched.

usage: manifest_interop.py WINE_RUN MCTOOL_EXE
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

WINE_RUN, MCTOOL = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def mctool(*arguments):
    result = subprocess.run([WINE_RUN, MCTOOL, *arguments], capture_output=True, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def windows(path):
    return "Z:" + path.replace("/", "\\")


# ---- the engine's block digest: MD5's compression function, with no padding
# for a non-empty whole number of 64-byte blocks, and the bit count written at
# byte 56 of the last block when 56 or fewer bytes remain.
S = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
K = [int(abs(__import__("math").sin(i + 1)) * 2 ** 32) & 0xFFFFFFFF for i in range(64)]


def compress(state, block):
    a, b, c, d = state
    m = struct.unpack("<16I", block)
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | ~d), (7 * i) % 16
        f = (f + a + K[i] + m[g]) & 0xFFFFFFFF
        a, d, c = d, c, b
        b = (b + ((f << S[i]) | (f >> (32 - S[i])))) & 0xFFFFFFFF
    return [(x + y) & 0xFFFFFFFF for x, y in zip(state, [a, b, c, d])]


def block_digest(data):
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    whole = len(data) // 64
    for i in range(whole):
        state = compress(state, data[64 * i:64 * i + 64])
    rest = data[64 * whole:]
    if data and not rest:
        return state
    bits = struct.pack("<Q", len(data) * 8)
    block = bytearray(rest + b"\x80" + bytes(63 - len(rest)))
    if len(rest) <= 56:
        block[56:64] = bits
        return compress(state, bytes(block))
    state = compress(state, bytes(block))
    return compress(state, bytes(56) + bits)


def digest_text(words):
    return "%.8x%.8x%.8x%.8x" % (words[3], words[2], words[1], words[0])


# ---- the two manifest forms, read from their layout alone
def parse_text(blob):
    check(blob.startswith(b"\xef\xbb\xbf"), "text manifest begins with the UTF-8 mark")
    text = blob[3:].decode("utf-8")
    check(text.endswith("\r\n") or text == "", "text manifest lines end with CR/LF")
    entries, folder, version, base = [], "", 0, ""
    for line in text.split("\r\n"):
        if not line:
            continue
        fields = line.split("|")
        if fields[1] == "$":
            base = fields[0]
        elif fields[1] == "#":
            version = int(fields[0][1:])
        elif fields[1] == "[]":
            folder = "" if fields[0] == "*" else fields[0]
        else:
            rest = fields[2:]
            offset = None
            if rest and rest[0].startswith("#"):
                offset = int(rest.pop(0)[1:])
            name = folder + "\\" + fields[0] if folder else fields[0]
            entries.append((name, offset, int(rest[0]), fields[1], rest[1] if len(rest) > 1 else ""))
    return version, base, entries


def parse_binary(blob):
    magic, count, version = struct.unpack_from("<4sII", blob, 0)
    check(magic == b"WOC1", "binary manifest magic")
    at, entries = 12, []
    for _ in range(count):
        (units,) = struct.unpack_from("<I", blob, at)
        at += 4
        name = blob[at:at + 2 * units].decode("utf-16-le")
        at += 2 * units
        d = struct.unpack_from("<4I", blob, at)
        length, offset, tag_units = struct.unpack_from("<3I", blob, at + 16)
        at += 28
        tags = blob[at:at + 2 * tag_units].decode("utf-16-le")
        at += 2 * tag_units
        entries.append((name, offset, length, digest_text(d), tags))
    check(at == len(blob), "binary manifest ends after its last entry")
    return version, "", entries


def expand(stored):
    # The compressed container: 20-byte header (size at 16), then zlib.
    (size,) = struct.unpack_from("<I", stored, 16)
    plain = zlib.decompress(stored[20:])
    check(len(plain) == size, "container size word")
    return plain


def make_folder(root):
    rng = random.Random(18)
    files = {
        "Data/A.dds": bytes(rng.getrandbits(8) for _ in range(3000)),
        "Data/sub/b.txt": b"texture model grass " * 300,
        "readme.txt": b"read me\r\n",
        "empty.bin": b"",
        "blocks64.bin": bytes(range(256)) * 4,   # a whole number of blocks: no padding
        "pad56.bin": b"x" * 120,                 # 56 bytes in the last block
        "\u6570\u636e/\u56fe.png": b"\x89PNG" + bytes(500),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    # The names as published: relative, lower case (ASCII), backslashes.
    return {name.replace("/", "\\").lower(): data for name, data in files.items()}


def verify(label, manifest_entries, pack, files, compressed):
    names = [e[0] for e in manifest_entries]
    check(sorted(names) == sorted(files), "%s: every file is listed once: %r" % (label, names))
    expected_offset = 0
    for name, offset, length, digest, tags in manifest_entries:
        check(offset == expected_offset, "%s: %s follows the previous resource" % (label, name))
        stored = pack[offset:offset + length]
        check(len(stored) == length, "%s: %s lies inside the pack" % (label, name))
        check(digest == digest_text(block_digest(stored)), "%s: digest of %s" % (label, name))
        check(tags == "", "%s: %s has no tags" % (label, name))
        if name in files:
            plain = expand(stored) if compressed else stored
            check(plain == files[name], "%s: bytes of %s" % (label, name))
            if compressed:
                check(len(stored) >= 20, "%s: %s is a container" % (label, name))
        expected_offset = offset + length
    check(expected_offset == len(pack), "%s: the pack ends with its last resource" % label)


def main():
    with tempfile.TemporaryDirectory() as temp:
        folder = os.path.join(temp, "site")
        os.makedirs(folder)
        files = make_folder(folder)
        out = os.path.join(temp, "out")
        os.makedirs(out)
        pack, listing = os.path.join(out, "game.pack"), os.path.join(out, "game.manifest")

        for label, options, parse, compressed in [
            ("text", [], parse_text, False),
            ("binary", ["--binary"], parse_binary, False),
            ("compressed binary", ["--compress", "--binary"], parse_binary, True),
            ("compressed text", ["--compress"], parse_text, True),
        ]:
            code, stdout, stderr = mctool("manifest", "build", windows(folder), windows(pack), windows(listing),
                                          *options)
            check(code == 0, "%s build exits 0: %s %s" % (label, stdout, stderr))
            check(stdout.startswith("built ") and "%d resources" % len(files) in stdout,
                  "%s build says what it built: %s" % (label, stdout))
            blob, data = open(listing, "rb").read(), open(pack, "rb").read()
            version, base, entries = parse(blob)
            verify(label, entries, data, files, compressed)
            leftovers = [n for n in os.listdir(out) if n not in ("game.pack", "game.manifest")]
            check(not leftovers, "%s build leaves no temporary files: %r" % (label, leftovers))

            code, stdout, stderr = mctool("manifest", "show", windows(listing))
            check(code == 0, "%s show exits 0: %s" % (label, stderr))
            lines = stdout.splitlines()
            check(lines[:3] == ["version 0", "base ", "pack size %d" % len(data)], "%s show header: %r" % (label, lines[:3]))
            shown = ["%s %d %d %s" % (n, o, l, d) for n, o, l, d, t in entries]
            check(lines[3:] == shown, "%s show lists every entry: %r" % (label, lines[3:]))

        # A binary manifest cut inside its last entry: shown up to the cut, refused.
        mctool("manifest", "build", windows(folder), windows(pack), windows(listing), "--binary")
        blob = open(listing, "rb").read()
        cut = os.path.join(out, "cut.manifest")
        with open(cut, "wb") as f:
            f.write(blob[:-10])
        code, stdout, stderr = mctool("manifest", "show", windows(cut))
        check(code != 0, "a cut manifest makes show fail")
        check(len(stdout.splitlines()) == 3 + len(files) - 1, "a cut manifest shows the whole entries: %r" % stdout)
        check("cut short" in stderr, "show says the manifest is cut short: %s" % stderr)
        os.remove(cut)

        # Refused builds change nothing.
        before_pack, before_list = open(pack, "rb").read(), open(listing, "rb").read()
        inside = os.path.join(folder, "game.pack")
        code, stdout, stderr = mctool("manifest", "build", windows(folder), windows(inside), windows(listing))
        check(code != 0 and "outside" in stderr, "a pack inside the folder is refused: %s" % stderr)
        check(not os.path.exists(inside), "the refused pack is not written")
        code, stdout, stderr = mctool("manifest", "build", windows(os.path.join(temp, "missing")), windows(pack),
                                      windows(listing))
        check(code != 0, "a missing folder is refused")
        code, stdout, stderr = mctool("manifest", "build", windows(folder), windows(pack), windows(listing), "--zip")
        check(code != 0 and "unknown option" in stderr, "an unknown option is refused: %s" % stderr)
        check(open(pack, "rb").read() == before_pack and open(listing, "rb").read() == before_list,
              "refused builds leave the pack and manifest as they were")
        check(sorted(os.listdir(out)) == ["game.manifest", "game.pack"], "no temporary files are left behind")

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("manifest interop: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

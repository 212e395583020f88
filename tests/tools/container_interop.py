#!/usr/bin/env python3
"""Checks mctool against programs that are not ours.

Containers made by `mctool pack` must decode with Python's zlib and raw LZMA
decoders given only the header's properties; containers written here, from the
header layout alone, must come out of `mctool unpack`. Broken containers must
be refused with a message and a non-zero exit, without leaving an output file.
The digest commands are checked against hashlib and the name hashes' definition.

usage: container_interop.py WINE_RUN MCTOOL_EXE
"""
import hashlib
import lzma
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
    result = subprocess.run([WINE_RUN, MCTOOL, *arguments], capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def data_sets():
    rng = random.Random(5)
    words = [b"texture ", b"model ", b"grass_01.dds ", b"\r\n", b"server ", b"loader "]
    text = b"".join(rng.choice(words) for _ in range(40000))
    return {
        "empty": b"",
        "one byte": b"x",
        "text": text,
        "random": bytes(rng.getrandbits(8) for _ in range(70000)),
        "zeros": bytes(300000),
        "text 64 KiB": text[:65536],
    }


def lzma_filter(props):
    d = props[0]
    lc, d = d % 9, d // 9
    lp, pb = d % 5, d // 5
    dictionary = struct.unpack("<I", props[1:5])[0]
    return {"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}


def lzma_props(lc, lp, pb, dictionary):
    return bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dictionary)


def read(name):
    with open(name, "rb") as f:
        return f.read()


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def main():
    work = tempfile.mkdtemp(prefix="mctool-interop-")
    os.chdir(work)
    marker = None

    # ---- pack: decode with the standard decoders -------------------------------
    for name, data in data_sets().items():
        write("in.bin", data)
        for mode in ("--zlib", "--lzma"):
            what = f"pack {mode} {name}"
            code, out, err = mctool("pack", mode, "in.bin", "out.bin")
            check(code == 0 and len(out.strip().splitlines()) == 1, f"{what}: exit {code}, {out!r} {err!r}")
            if code != 0:
                continue
            container = read("out.bin")
            check(len(container) > 20, f"{what}: container too short")
            size = struct.unpack("<I", container[16:20])[0]
            check(size == len(data), f"{what}: size word {size} for {len(data)} bytes")
            stream = container[20:]
            if mode == "--zlib":
                check(container[15] != 0, f"{what}: byte 15 is 0 in zlib mode")
                if marker is None:
                    marker = container[:16]
                check(container[:16] == marker, f"{what}: header is not the marker")
                check(zlib.decompress(stream) == data, f"{what}: zlib does not give the data back")
            else:
                check(container[13:16] == b"\0\0\0", f"{what}: bytes 13..15 not zero")
                decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[lzma_filter(container[8:13])])
                decoded = decoder.decompress(stream)
                check(decoded[:size] == data and len(decoded) >= size, f"{what}: raw LZMA does not give the data back")
    check(marker is not None and marker[:8] == read("out.bin")[:8], "LZMA and zlib containers share the signature")
    if marker is None:
        return

    # ---- unpack: containers written here from the header layout ---------------
    for name, data in data_sets().items():
        if name not in ("empty", "text", "zeros"):
            continue
        foreign = {
            "zlib level 9": marker + struct.pack("<I", len(data)) + zlib.compress(data, 9),
            "zlib level 1": marker + struct.pack("<I", len(data)) + zlib.compress(data, 1),
        }
        for lc, lp, pb, dictionary in ((3, 0, 2, 1 << 20), (0, 2, 0, 1 << 16), (4, 0, 0, 1 << 24)):
            filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}]
            stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
            header = marker[:8] + lzma_props(lc, lp, pb, dictionary) + b"\0\0\0" + struct.pack("<I", len(data))
            foreign[f"lzma lc{lc} lp{lp} pb{pb}"] = header + stream
        for kind, container in foreign.items():
            what = f"unpack {kind} {name}"
            write("foreign.bin", container)
            if os.path.exists("plain.bin"):
                os.remove("plain.bin")
            code, out, err = mctool("unpack", "foreign.bin", "plain.bin")
            check(code == 0 and len(out.strip().splitlines()) == 1, f"{what}: exit {code}, {out!r} {err!r}")
            check(code != 0 or read("plain.bin") == data, f"{what}: wrong data")

    # ---- refusals ----------------------------------------------------------------
    data = data_sets()["text"]
    good = {
        "zlib": marker + struct.pack("<I", len(data)) + zlib.compress(data),
        "lzma": marker[:8] + lzma_props(3, 0, 2, 1 << 20) + b"\0\0\0" + struct.pack("<I", len(data))
        + lzma.compress(data, format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2}]),
    }
    for kind, container in good.items():
        bad = {
            "size word 0xFFFFFFFF": container[:16] + struct.pack("<I", 0xFFFFFFFF) + container[20:],
            "size word + 1": container[:16] + struct.pack("<I", len(data) + 1) + container[20:],
            "truncated": container[: len(container) // 2],
            "header only": container[:20],
            "not a container": data[:1000],
        }
        for problem, broken in bad.items():
            what = f"unpack {kind} {problem}"
            write("broken.bin", broken)
            if os.path.exists("never.bin"):
                os.remove("never.bin")
            code, out, err = mctool("unpack", "broken.bin", "never.bin")
            check(code != 0, f"{what}: accepted")
            check(err.strip() != "", f"{what}: no message")
            check(not os.path.exists("never.bin"), f"{what}: output file left behind")
            check(read("broken.bin") == broken, f"{what}: input changed")

    # ---- digests and names --------------------------------------------------------
    for length in (0, 1, 100000, 65536 * 2 + 3):
        blob = data_sets()["random"][:length] if length <= 70000 else bytes(range(256)) * (length // 256) + b"abc"
        blob = blob[:length]
        write("d.bin", blob)
        md5 = hashlib.md5(blob)
        code, out, err = mctool("md5", "d.bin")
        check(code == 0 and out.strip() == md5.hexdigest(), f"md5 of {length} bytes: {out!r} {err!r}")
        # Where the engine's padding agrees with MD5's, the file digest is the
        # standard MD5 printed as four words, the last word first.
        if length % 64 not in (0, 56) or length == 0:
            words = struct.unpack("<4I", md5.digest())
            expected = "".join("%08x" % w for w in reversed(words))
            code, out, err = mctool("digest", "d.bin")
            check(code == 0 and out.strip() == expected, f"digest of {length} bytes: {out!r} {err!r}")
    code, out, err = mctool("digest", "no-such-file.bin")
    check(code != 0 and err.strip() != "", "digest of a missing file")
    code, out, err = mctool("md5", "no-such-file.bin")
    check(code != 0 and err.strip() != "", "md5 of a missing file")

    def fold(c):
        return c - 32 if 97 <= c <= 122 else c

    def hashes(text):
        s1, s2, h2, sums = 0x7FED7FED, 0xEEEEEEEE, 0, [0, 0, 0, 0]
        for i, ch in enumerate(text):
            c = fold(ord(ch))
            s1 = ((s1 + s2) & 0xFFFFFFFF) ^ c
            s2 = (c + s1 + s2 + (s2 << 5) + 3) & 0xFFFFFFFF
            h2 = (h2 * 31 + c) & 0xFFFFFFFF
            sums[i % 4] += c & 0xFF
        h3 = (sums[0] | (sums[1] << 8) | (sums[2] << 16) | (sums[3] << 24)) & 0xFFFFFFFF
        return s1, h2, h3

    for name, base, canonical in ((r"Data\A.png", "", r"data\a.png"),
                                  ("Sub/../File.txt", r"C:\Data", r"c:\data\file.txt"),
                                  ("Grass_01.DDS", r"Textures\Terrain", r"textures\terrain\grass_01.dds")):
        arguments = [name] + ([base] if base else [])
        code, out, err = mctool("canon", *arguments)
        check(code == 0 and out.strip() == canonical, f"canon {arguments}: {out!r} {err!r}")
        h1, h2, h3 = hashes(canonical)
        code, out, err = mctool("namekey", *arguments)
        check(code == 0 and out.strip() == "00000000%08x%08x%08x" % (h3, h2, h1), f"namekey {arguments}: {out!r}")
    code, out, err = mctool("namekey", "<0000000300000002000000010000000a")
    check(code == 0 and out.strip() == "0000000300000002000000010000000a", f"namekey <hex: {out!r}")

    code, out, err = mctool("no-such-command")
    check(code != 0 and err.strip() != "", "unknown command")
    code, out, err = mctool("pack", "--bzip", "in.bin", "out.bin")
    check(code != 0 and err.strip() != "", "unknown pack mode")


main()
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all interop checks passed")

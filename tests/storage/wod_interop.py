#!/usr/bin/env python3
"""Interop of .wod hash archives between mctool and an independent reader and
writer that follow only the file's byte layout.

1. mctool creates an archive and adds, replaces and deletes resources; this
   script parses the file byte by byte and checks every record, chunk, name,
   key, data byte and digest.
2. This script writes an archive of its own (including a free chunk and a
   deletion marker); `mctool wod list`, `extract` and `verify` must read it.
3. `mctool wod merge` brings an archive written here into mctool's own: the
   independent reader finds every resource with the right bytes and digest.

The only shared value is the item scramble constant, read from
storage/StorageSettings.h so that the two sides cannot drift apart silently.
"""
import argparse
import hashlib
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

MAGIC = 0x00485350
USE, DEL, NOT = 0x00455355, 0x004C4544, 0x00544F4E
HEADER, ITEM, CHUNK = 40, 72, 16


def scramble_constant(source):
    text = open(os.path.join(source, "storage", "StorageSettings.h")).read()
    return int(re.search(r"_ITEM_SCRAMBLE_CONSTANT\s*=\s*(0x[0-9A-Fa-f]+|\d+)", text).group(1), 0)


def item_key_byte(index, constant):
    p = ITEM * index
    return (sum(p.to_bytes(4, "little")) + constant) & 0xFF


def canonical(name):
    # Enough of the canonical form for the names used here.
    return name.replace("/", "\\").lower()


def upper(c):
    return c - 32 if ord("a") <= c <= ord("z") else c


def key_of(name):
    if name.startswith("<"):
        # A key written out: groups of 8 hex digits from the end give w0, w1, w2.
        digits, words = name[1:], []
        for end in range(len(digits), 0, -8):
            words.append(int(digits[max(0, end - 8):end], 16))
        return tuple((words + [0, 0, 0])[:3])
    units = [upper(ord(ch)) for ch in canonical(name)]
    lanes = [0, 0, 0, 0]
    for k, c in enumerate(units):
        lanes[k % 4] = (lanes[k % 4] + (c & 0xFF)) & 0xFFFFFFFF
    h1 = (lanes[0] | (lanes[1] << 8) | (lanes[2] << 16) | (lanes[3] << 24)) & 0xFFFFFFFF
    h2 = 0
    for c in units:
        h2 = (h2 * 31 + c) & 0xFFFFFFFF
    s1, s2 = 0x7FED7FED, 0xEEEEEEEE
    for c in units:
        s1 = ((s1 + s2) & 0xFFFFFFFF) ^ c
        s2 = (c + s1 + s2 + (s2 << 5) + 3) & 0xFFFFFFFF
    return (s1, h2, h1)


def key_text(key):
    return "<%.8x%.8x%.8x%.8x" % (0, key[2], key[1], key[0])


def digest_words(data):
    # The engine's block digest equals standard MD5 unless the length modulo
    # 64 is 0 (but not 0 bytes) or 56; the sizes used here avoid those.
    assert len(data) == 0 or len(data) % 64 not in (0, 56)
    return struct.unpack("<4I", hashlib.md5(data).digest())


def digest_text(words):
    return "%.8x%.8x%.8x%.8x" % (words[3], words[2], words[1], words[0])


FIELDS = ("magic chunk_offset chunk_length data_offset data_length compressed name_offset "
          "name_bytes name_key k0 k1 k2 file_index reserved d0 d1 d2 d3").split()


def read_archive(blob, constant):
    """Returns {canonical name: (data, record)}; raises AssertionError on anything wrong."""
    assert len(blob) >= HEADER, "short header"
    magic, token, version = struct.unpack_from("<3I", blob, 0)
    assert magic == MAGIC and token == 1, (hex(magic), token)
    count = struct.unpack_from("<I", blob, 36)[0]
    assert 64 <= count <= 65536, count
    table_end = HEADER + ITEM * count
    assert table_end <= len(blob)
    live, spans = {}, []
    for i in range(count):
        key = item_key_byte(i, constant)
        raw = bytes(b ^ key for b in blob[HEADER + ITEM * i: HEADER + ITEM * (i + 1)])
        rec = dict(zip(FIELDS, struct.unpack("<18I", raw)))
        if rec["chunk_offset"] == 0:
            assert rec["magic"] in (NOT, 0, DEL), hex(rec["magic"])
            continue
        start, end = rec["chunk_offset"], rec["chunk_offset"] + rec["chunk_length"]
        assert table_end <= start < end <= len(blob), (i, start, end)
        spans.append((start, end, i))
        if rec["magic"] == 0:
            continue
        assert rec["magic"] in (USE, DEL), hex(rec["magic"])
        head = struct.unpack_from("<4I", blob, start)
        assert head == (USE, rec["chunk_length"], 0, rec["name_bytes"]), (i, head)
        assert rec["name_offset"] == start + CHUNK
        assert rec["data_offset"] == start + CHUNK + rec["name_bytes"]
        assert rec["data_offset"] + rec["data_length"] == end
        assert 1 <= rec["name_key"] <= 255
        name_raw = bytes(b ^ rec["name_key"] for b in blob[rec["name_offset"]: rec["data_offset"]])
        name = name_raw.decode("utf-16-le")
        assert key_of(name) == (rec["k0"], rec["k1"], rec["k2"]), (name, i)
        data = blob[rec["data_offset"]: end]
        if rec["magic"] == USE:
            assert name not in live, "duplicate live name %s" % name
            live[name] = (data, rec)
        else:
            live.pop(name, None)
    spans.sort()
    for (a, b, i), (c, d, j) in zip(spans, spans[1:]):
        assert b <= c, "records %d and %d overlap" % (i, j)
    return live


def write_archive(path, resources, deleted, constant, count=64):
    """resources: [(name, data)]; deleted: names written then marked deleted.
    Lays out: live chunks, one free chunk in the middle, deletion markers."""
    rng = random.Random(7)
    records = [None] * count
    body = bytearray()
    table_end = HEADER + ITEM * count
    chunks = []

    def add_chunk(name, data, magic):
        nb = len(canonical(name)) * 2
        offset = table_end + len(body)
        length = CHUNK + nb + len(data)
        nk = rng.randrange(1, 256)
        body.extend(struct.pack("<4I", USE, length, 0, nb))
        body.extend(b ^ nk for b in canonical(name).encode("utf-16-le"))
        body.extend(data)
        k = key_of(name)
        d = digest_words(data) if magic == USE else (0, 0, 0, 0)
        return [magic, offset, length, offset + CHUNK + nb, len(data), 0, offset + CHUNK, nb, nk,
                k[0], k[1], k[2], 0, 0, d[0], d[1], d[2], d[3]]

    slot = 0
    for n, (name, data) in enumerate(resources):
        records[slot] = add_chunk(name, data, USE)
        slot += 1
        if n == 1:
            # A free chunk between live ones.
            offset = table_end + len(body)
            body.extend(b"\xEE" * 100)
            records[slot] = [0, offset, 100] + [0] * 15
            slot += 1
    for name in deleted:
        records[slot] = add_chunk(name, b"gone", USE)
        slot += 1
    for name in deleted:
        records[slot] = add_chunk(name, b"", DEL)
        slot += 1
    blob = bytearray(struct.pack("<3I", MAGIC, 1, 5) + bytes(24) + struct.pack("<I", count))
    for i in range(count):
        rec = records[i] or [NOT] + [0] * 17
        raw = struct.pack("<18I", *rec)
        key = item_key_byte(i, constant)
        blob.extend(b ^ key for b in raw)
    blob.extend(body)
    with open(path, "wb") as f:
        f.write(blob)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mctool", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    args.mctool = os.path.abspath(args.mctool)
    args.wine_run = os.path.abspath(args.wine_run)
    constant = scramble_constant(args.source)
    failures = []

    with tempfile.TemporaryDirectory(prefix="wodinterop-") as work:
        def run(words):
            # Output goes through files: a wineserver started by this call may
            # outlive it and would hold a pipe open.
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                code = subprocess.run([args.wine_run, args.mctool] + list(words), cwd=work, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=err, timeout=120).returncode
                out.seek(0)
                err.seek(0)
                return subprocess.CompletedProcess(words, code, out.read().decode("utf-8", "replace"),
                                                   err.read().decode("utf-8", "replace"))

        def tool(*words, check=True):
            result = run(words)
            # mctool explains every failure; a failure without a word means the
            # program never ran (Wine, on a machine busy with other tests), and
            # it is tried once more. Its archive writes are all or nothing.
            if result.returncode != 0 and not result.stdout.strip() and not result.stderr.strip():
                print("mctool %s ended silently with %d; tried again" % (" ".join(words), result.returncode))
                result = run(words)
            if check and result.returncode != 0:
                failures.append("mctool %s failed with %d: %s" % (" ".join(words), result.returncode,
                                                                  result.stderr.strip()))
            return result

        def put(name, data):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)

        # ---- mctool writes, this script reads -------------------------------------
        rng = random.Random(1216)
        contents = {}
        for name, size in (("Data/A.txt", 6), ("data/Sub/Big.bin", 70001), ("empty.dat", 0),
                           ("x", 1), ("Models/Hero.MDL", 1000), ("tmp/delete-me", 300)):
            data = bytes(rng.randrange(256) for _ in range(size))
            contents[name] = data
        tool("wod", "create", "m.wod", "100")
        for name, data in contents.items():
            put("in.bin", data)
            tool("wod", "add", "m.wod", name, "in.bin")
        replaced = bytes(rng.randrange(256) for _ in range(2001))
        put("in.bin", replaced)
        tool("wod", "add", "m.wod", "DATA\\a.TXT", "in.bin")
        contents["Data/A.txt"] = replaced
        tool("wod", "delete", "m.wod", "tmp/delete-me")
        del contents["tmp/delete-me"]

        blob = open(os.path.join(work, "m.wod"), "rb").read()
        try:
            live = read_archive(blob, constant)
            expected = {canonical(n): d for n, d in contents.items()}
            if set(live) != set(expected):
                failures.append("names differ: %s vs %s" % (sorted(live), sorted(expected)))
            for name, data in expected.items():
                if name in live:
                    got, rec = live[name]
                    if got != data:
                        failures.append("data of %s differs" % name)
                    if (rec["d0"], rec["d1"], rec["d2"], rec["d3"]) != digest_words(data):
                        failures.append("digest of %s differs" % name)
        except AssertionError as error:
            failures.append("independent reader refused mctool's archive: %r" % (error,))

        # ---- this script writes, mctool reads ------------------------------------------
        ours = [("Alpha/One.txt", b"first resource"), ("two.bin", bytes(range(256)) * 3 + b"x"),
                ("nothing", b""), ("Deep/er/Three", os.urandom(5000) + b"!")]
        write_archive(os.path.join(work, "p.wod"), ours, ["hidden/name"], constant)
        # Our own reader agrees with our writer.
        try:
            read_archive(open(os.path.join(work, "p.wod"), "rb").read(), constant)
        except AssertionError as error:
            failures.append("the script's writer and reader disagree: %r" % (error,))
        listing = tool("wod", "list", "p.wod").stdout.split("\n")
        lines = sorted(line.strip() for line in listing if line.strip())
        want = sorted("%s %d %s" % (key_text(key_of(n)), len(d), digest_text(digest_words(d))) for n, d in ours)
        if lines != want:
            failures.append("wod list gave %s, expected %s" % (lines, want))
        for n, d in ours:
            for spelled in (n.upper(), key_text(key_of(n))):
                if os.path.exists(os.path.join(work, "out.bin")):
                    os.remove(os.path.join(work, "out.bin"))
                tool("wod", "extract", "p.wod", spelled, "out.bin")
                path = os.path.join(work, "out.bin")
                if not os.path.exists(path) or open(path, "rb").read() != d:
                    failures.append("wod extract %s gave other bytes" % spelled)
        if tool("wod", "extract", "p.wod", "hidden/name", "out.bin", check=False).returncode == 0:
            failures.append("a resource behind a deletion marker was extracted")
        verify = tool("wod", "verify", "p.wod")
        if "4 resources" not in verify.stdout:
            failures.append("wod verify: %s" % verify.stdout.strip())

        # ---- mctool merges an archive written here into its own --------------------------
        theirs = [("DATA/a.txt", b"merged replacement"), ("Merged/New.bin", os.urandom(3000) + b"?")]
        write_archive(os.path.join(work, "q.wod"), theirs, [], constant)
        q_before = open(os.path.join(work, "q.wod"), "rb").read()
        merge = tool("wod", "merge", "q.wod", "m.wod")
        if "1 added, 1 replaced" not in merge.stdout:
            failures.append("wod merge printed %r" % merge.stdout.strip())
        if open(os.path.join(work, "q.wod"), "rb").read() != q_before:
            failures.append("wod merge changed its source")
        try:
            live = read_archive(open(os.path.join(work, "m.wod"), "rb").read(), constant)
            expected = {canonical(n): d for n, d in contents.items()}
            # Merged resources are stored under their keys written out, the
            # names the source archive reports.
            for n, d in theirs:
                expected.pop(canonical(n), None)
                expected[key_text(key_of(n))] = d
            if set(live) != set(expected):
                failures.append("after the merge names differ: %s vs %s" % (sorted(live), sorted(expected)))
            for name, data in expected.items():
                if name in live:
                    got, rec = live[name]
                    if got != data or (rec["d0"], rec["d1"], rec["d2"], rec["d3"]) != digest_words(data):
                        failures.append("after the merge %s differs" % name)
        except AssertionError as error:
            failures.append("independent reader refused the merged archive: %r" % (error,))
        if tool("wod", "merge", "q.wod", "missing.wod", check=False).returncode == 0:
            failures.append("wod merge into a missing archive succeeded")

        # ---- a damaged copy is reported -------------------------------------------------
        damaged = bytearray(open(os.path.join(work, "p.wod"), "rb").read())
        damaged[-3] ^= 0xFF
        open(os.path.join(work, "d.wod"), "wb").write(damaged)
        result = tool("wod", "verify", "d.wod", check=False)
        if result.returncode == 0 or "damaged" not in result.stderr:
            failures.append("wod verify missed a damaged chunk: %s" % result.stderr.strip())

    for failure in failures:
        print("FAIL:", failure)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

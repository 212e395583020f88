#!/usr/bin/env python3
"""The demo deployment serves what the launcher's flow needs, and the module it
serves is the demo module: packed by mctool, it expands (mctool unpack) to
the same DLL, whose export table holds the six entry points.

usage: demo_deployment.py WINE_RUN MCTOOL_EXE DEMOGAME_DLL SOURCE_DIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

WINE_RUN, MCTOOL, MODULE, SOURCE = (os.path.abspath(a) for a in sys.argv[1:5])
DEMO = os.path.join(SOURCE, "demo")
EXPORTS = {"_WexelCreate", "_WexelSetup", "_WexelUpdate", "_WexelRender", "_WexelMessage", "_WexelDelete"}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*arguments, tool=True):
    command = [WINE_RUN, MCTOOL, *arguments] if tool else list(arguments)
    result = subprocess.run(command, capture_output=True, timeout=180)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def pe_exports(data):
    """Names in a PE file's export table, read from its byte layout alone."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    export_rva = struct.unpack_from("<I", data, directories)[0]
    table = pe + 24 + optional
    spans = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw in spans:
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError("rva %x outside the sections" % rva)

    if export_rva == 0:
        return set()
    base = offset(export_rva)
    # IMAGE_EXPORT_DIRECTORY: NumberOfNames at 24, AddressOfNames at 32.
    count, names = struct.unpack_from("<I", data, base + 24)[0], struct.unpack_from("<I", data, base + 32)[0]
    result = set()
    for i in range(count):
        name = offset(struct.unpack_from("<I", data, offset(names) + 4 * i)[0])
        result.add(data[name:data.index(b"\0", name)].decode("ascii"))
    return result


def digest_bytes(text):
    words = [int(text[i:i + 8], 16) for i in range(0, 32, 8)]
    return struct.pack("<4I", *reversed(words))


def revocation_records(data):
    """(digest, message) records as the launcher reads the list."""
    records, at = [], 0
    while len(data) - at >= 16:
        digest, at = data[at:at + 16], at + 16
        length = 0
        if len(data) - at >= 4:
            length, at = struct.unpack_from("<I", data, at)[0], at + 4
        message = ""
        if length and len(data) - at >= 2 * length:
            message, at = data[at:at + 2 * length].decode("utf-16-le"), at + 2 * length
        records.append((digest, length, message))
    return records


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def params_of(page):
    return dict(re.findall(r'<param name="([^"]*)" value="([^"]*)">', page))


def main():
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        module = open(MODULE, "rb").read()
        check(pe_exports(module) == EXPORTS, "the demo module exports %s" % pe_exports(module))

        # Packed as the deployment publishes it, expanded as the launcher would.
        for mode in ("--lzma", "--zlib"):
            code, out, err = run("pack", mode, MODULE, "demogame.lod")
            check(code == 0, "pack %s: %d %r %r" % (mode, code, out, err))
            packed = open("demogame.lod", "rb").read()
            check(len(packed) < len(module) and packed[:8] != module[:8], "pack %s compressed the module" % mode)
            code, out, err = run("unpack", "demogame.lod", "expanded.dll")
            check(code == 0 and open("expanded.dll", "rb").read() == module, "unpack %s gives the module back" % mode)
        code, out, err = run("digest", MODULE, "demogame.md5")
        digest = open("demogame.md5", encoding="ascii").read() if code == 0 else ""
        check(re.fullmatch(r"[0-9a-f]{32}", digest) is not None, "digest text %r" % digest)

        deploy = [sys.executable, os.path.join(DEMO, "deployment.py")]
        code, out, err = run(*deploy, "site", "site", "--packed", "demogame.lod", "--digest", digest, tool=False)
        check(code == 0, "deployment site: %r" % err)
        open("launcher.exe", "wb").write(b"MZ demo launcher")
        code, out, err = run(*deploy, "launcher", "site", "--exe", "launcher.exe", "--digest", "A" * 32, tool=False)
        check(code == 0, "deployment launcher: %r" % err)
        for bad in ("12345", "g" * 32, ""):
            code, out, err = run(*deploy, "site", "bad", "--packed", "demogame.lod", "--digest", bad, tool=False)
            check(code != 0 and not os.path.exists("bad"), "a digest %r is refused before anything is written" % bad)

        server = subprocess.Popen([sys.executable, os.path.join(DEMO, "server.py"), "site", "--port-file", "port",
                                   "--log", "server.log"], stderr=subprocess.DEVNULL)
        try:
            for _ in range(150):
                if os.path.exists("port"):
                    break
                time.sleep(0.1)
            port = int(open("port").read())
            origin = "http://127.0.0.1:%d" % port
            check_site(origin, digest, module)
            check(server.poll() is None, "the server runs")
        finally:
            server.terminate()
            server.wait(timeout=30)
        log = open("server.log").read()
        check("GET /loader/demogame.lod?pv=10004 200" in log, "requests are logged: %r" % log[:300])

        # The demo config gets the server's address and the module's digest,
        # and nothing but a loopback address.
        code, out, err = run(*deploy, "config", os.path.join(DEMO, "launcher", "config.lua"), "config.lua",
                             "--origin", "http://127.0.0.1:4567", "--digest", digest, tool=False)
        text = open("config.lua", encoding="utf-8").read() if code == 0 else ""
        check('local origin = "http://127.0.0.1:4567"' in text, "config names the server")
        check('local moduleDigest = "%s"' % digest in text and "acceptedLoaderDigests = { moduleDigest }" in text,
              "config accepts the module's digest")
        check("loaderRevocationUrl = origin" in text, "config names the revocation list")
        for origin in ("http://evil.example:80", "http://127.0.0.1:80/x", "file:///c:/"):
            code, out, err = run(*deploy, "config", os.path.join(DEMO, "launcher", "config.lua"), "other.lua",
                                 "--origin", origin, "--digest", digest, tool=False)
            check(code != 0 and not os.path.exists("other.lua"), "origin %r is refused" % origin)
        shipped = open(os.path.join(SOURCE, "launcher", "scripts", "config.lua"), encoding="utf-8").read()
        check("acceptedLoaderDigests = {}" in shipped, "the shipped settings accept no loader digest")
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("demo deployment: all checks passed")


def check_site(origin, digest, module):
    status, body = get(origin + "/portal/")
    portal = body.decode("utf-8")
    check(status == 200 and "/game/play?server_id=1" in portal, "portal links to the game: %d" % status)
    check("http-equiv" not in portal, "without --walk the portal waits for a person")
    for sid, name in (("1", "Demo server 1"), ("2", "Demo server 2"), ("9", "Demo server 1")):
        status, body = get(origin + "/game/play?server_id=" + sid)
        params = params_of(body.decode("utf-8"))
        check(status == 200 and params.get("libmd5") == digest, "game page %s libmd5 %r" % (sid, params.get("libmd5")))
        check(params.get("liburl") == origin + "/loader/demogame.lod", "game page liburl %r" % params.get("liburl"))
        check(params.get("size", "").isdigit(), "game page size %r" % params.get("size"))
        check(params.get("param2") == "server_name=" + name, "game page %s names %r" % (sid, params.get("param2")))
        check(len([k for k in params if k.startswith("param")]) >= 4, "game page carries loader parameters")
        check("{{" not in body.decode("utf-8"), "every placeholder is filled")
    status, packed = get(origin + "/loader/demogame.lod?pv=10004")
    check(status == 200 and packed == open("demogame.lod", "rb").read(), "the packed module is served")
    status, text = get(origin + "/loader/demogame.md5")
    check(status == 200 and text.decode("ascii") == digest, "its digest text is served")
    status, body = get(origin + "/serverinfo?server_id=2&t=17")
    info = json.loads(body.decode("utf-8")) if status == 200 else {}
    data = info.get("data", {})
    check(info.get("errno") == 0 and data.get("current") == "Demo server 2", "server information: %r" % info)
    urls = [s.get("server_url") for s in data.get("servers", [])]
    check(urls == [origin + "/game/play?server_id=1", origin + "/game/play?server_id=2"], "server list %r" % urls)
    check(all(s.get("server_name", "").isascii() for s in data.get("servers", [])), "server names are ASCII")
    status, revoked = get(origin + "/loader/revoked.bin")
    records = revocation_records(revoked) if status == 200 else []
    check(len(records) >= 2, "revocation list holds records: %r" % records)
    check(all(r[0] != digest_bytes(digest) for r in records), "the demo module is not revoked")
    check(any(r[1] == 0 for r in records) and any(r[2] for r in records),
          "revocation list has a record with a message and one without")
    status, body = get(origin + "/mc/mc.md5")
    check(status == 200 and body == b"a" * 32, "launcher update digest: exactly 32 digits %r" % body)
    status, body = get(origin + "/mc/mc.exe")
    check(status == 200 and body == b"MZ demo launcher", "launcher update served")
    for path in ("/../demogame.md5", "/loader/../../port", "/site/loader/demogame.lod", "/loader/", "/portal/x"):
        status, _ = get(origin + path)
        check(status == 404, "%s answers 404, not %d" % (path, status))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The deployer's publishing steps as the README gives them: brand the built
launcher with mctool, sign the result with osslsigncode, check the signature,
and write the MD5 text the self-update fetches with `mctool digest FILE
MD5FILE`. Branding a signed launcher again must drop the signature that no
longer matches instead of leaving a broken one.

usage: publish_flow.py WINE_RUN MCTOOL_EXE LAUNCHER_EXE SIGNER_FOLDER SOURCE_DIR
SIGNER_FOLDER holds the tests' throw-away signer (signee-chain.pem,
signee-key.pem, signee-ca.pem).
"""
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile

WINE_RUN, MCTOOL, LAUNCHER, SIGNER, SOURCE = (os.path.abspath(a) for a in sys.argv[1:6])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def mctool(*arguments):
    result = subprocess.run([WINE_RUN, MCTOOL, *arguments], capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def osslsigncode(*arguments):
    result = subprocess.run(["osslsigncode", *arguments], capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")


def security_directory(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    return struct.unpack_from("<II", data, directories + 4 * 8)


def main():
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        script = os.path.join(SOURCE, "tests", "tools", "brand", "launcher.lua")
        before = hashlib.sha256(open(LAUNCHER, "rb").read()).hexdigest()

        # 1. Brand.
        code, out, err = mctool("brand", LAUNCHER, "mygame.exe", "--script", script)
        check(code == 0, f"brand: {code} {out!r} {err!r}")
        check(hashlib.sha256(open(LAUNCHER, "rb").read()).hexdigest() == before, "the built launcher was changed")
        check(security_directory("mygame.exe") == (0, 0), "a fresh build carries no signature")

        # 2. Sign and verify.
        code, text = osslsigncode("sign", "-certs", os.path.join(SIGNER, "signee-chain.pem"),
                                  "-key", os.path.join(SIGNER, "signee-key.pem"), "-h", "sha256",
                                  "-n", "Wexel Brand Test", "-in", "mygame.exe", "-out", "mygame-signed.exe")
        check(code == 0, f"osslsigncode sign: {text}")
        code, text = osslsigncode("verify", "-CAfile", os.path.join(SIGNER, "signee-ca.pem"),
                                  "-in", "mygame-signed.exe")
        check(code == 0, f"osslsigncode verify of the branded, signed launcher: {text}")
        check(security_directory("mygame-signed.exe")[1] != 0, "the signed launcher has a certificate table")

        # 3. The MD5 text: exactly 32 lower-case digits, no line end, the same
        # as the printed line.
        code, out, err = mctool("digest", "mygame-signed.exe", "mc.md5")
        check(code == 0, f"digest: {code} {err!r}")
        published = open("mc.md5", "rb").read()
        check(re.fullmatch(rb"[0-9a-f]{32}", published) is not None, f"published MD5 text {published!r}")
        check(out.strip() == published.decode("ascii", "replace"), f"printed {out!r}, wrote {published!r}")
        data = open("mygame-signed.exe", "rb").read()
        if len(data) % 64 not in (0, 56):
            # Where the engine's padding agrees with MD5's, the digest is MD5's
            # state words written w3 first.
            words = struct.unpack("<4I", hashlib.md5(data).digest())
            expected = "".join("%08x" % w for w in reversed(words))
            check(published.decode("ascii", "replace") == expected, f"digest {published!r} expected {expected}")
        check(sorted(os.listdir(".")) == ["mc.md5", "mygame-signed.exe", "mygame.exe"],
              f"files left behind: {sorted(os.listdir('.'))}")
        code, out, err = mctool("digest", "no-such.exe", "none.md5")
        check(code != 0 and not os.path.exists("none.md5"), "digest of a missing file writes no MD5 text")

        # 4. Branding the signed launcher again: the signature goes, and says so.
        code, out, err = mctool("brand", "mygame-signed.exe", "rebranded.exe", "--script", script)
        check(code == 0 and "signature was removed" in out, f"re-brand: {code} {out!r} {err!r}")
        check(security_directory("rebranded.exe") == (0, 0), "the re-branded launcher still names a certificate table")
        check(len(open("rebranded.exe", "rb").read()) <= len(data), "the old certificate is still appended")
        code, text = osslsigncode("verify", "-CAfile", os.path.join(SIGNER, "signee-ca.pem"), "-in", "rebranded.exe")
        check(code != 0, "a re-branded launcher must not verify")
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("publishing flow: ok")
    return 0


sys.exit(main())

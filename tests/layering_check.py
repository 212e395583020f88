#!/usr/bin/env python3
"""The folders keep their direction.

- launcher/windows/ is a widget layer below the launcher core: none of its
  files may include anything from launcher/ outside launcher/windows/.
- launcher/ and script/ reach files, the registry and kernel handles only
  through platform/ (and common/ below it): no raw Win32 file, registry or
  handle calls there.

Prints every offence with its file and line; exits 1 when there is one.
"""
import os
import re
import sys

RAW_CALLS = [
    "CreateFileW", "CreateFileA", "ReadFile", "WriteFile", "CloseHandle", "DeleteFileW", "MoveFileW",
    "MoveFileExW", "CopyFileW", "GetFileAttributesW", "SetFileAttributesW", "GetFileSizeEx", "CreateDirectoryW",
    "RemoveDirectoryW", "FindFirstFileW", "FindNextFileW", "FindClose", "RegOpenKeyExW", "RegCreateKeyExW",
    "RegCloseKey", "RegQueryValueExW", "RegSetValueExW", "RegDeleteValueW", "RegDeleteKeyW", "RegEnumKeyExW",
    "RegEnumValueW",
]
CALL = re.compile(r"(?<![\w.>])(?:::)?(" + "|".join(RAW_CALLS) + r")\s*\(")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def sources(folder, recursive):
    for root, dirs, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".c")):
                yield os.path.join(root, name)
        if not recursive:
            break


def code_lines(path):
    """Lines with comments and string literals blanked."""
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    for number, line in enumerate(text.split("\n"), 1):
        if not INCLUDE.match(line):
            line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line.split("//")[0])
        yield number, line


def main(root):
    offences = []
    for path in sources(os.path.join(root, "launcher", "windows"), True):
        for number, line in code_lines(path):
            match = INCLUDE.match(line)
            if match and match.group(1).startswith("launcher/") and not match.group(1).startswith("launcher/windows/"):
                offences.append("%s:%d: the window layer includes %s" % (os.path.relpath(path, root), number,
                                                                         match.group(1)))
    for folder in ("launcher", "script"):
        for path in sources(os.path.join(root, folder), True):
            for number, line in code_lines(path):
                if INCLUDE.match(line):
                    continue
                for match in CALL.finditer(line):
                    offences.append("%s:%d: raw %s; use platform/" % (os.path.relpath(path, root), number,
                                                                       match.group(1)))
    for offence in offences:
        print(offence)
    print("%d offence(s)" % len(offences))
    return 1 if offences else 0


def self_test():
    """The checker itself finds what it is for, and nothing in comments."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        files = {
            "launcher/windows/Widget.cpp": '#include "launcher/LauncherState.h"\n#include "launcher/windows/Ok.h"\n',
            "launcher/Core.cpp": "void f() {\n    HANDLE h = ::CreateFileW(name);\n    // CloseHandle(h) in a comment\n}\n",
            "script/Config.cpp": 'void g() { RegOpenKeyExW(k, L"CloseHandle(", 0); file.ReadFile(); }\n',
        }
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            open(os.path.join(root, name), "w").write(text)
        import io, contextlib
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = main(root)
        found = out.getvalue()
        expected = ["launcher/windows/Widget.cpp:1: the window layer includes launcher/LauncherState.h",
                    "launcher/Core.cpp:2: raw CreateFileW", "script/Config.cpp:1: raw RegOpenKeyExW", "3 offence(s)"]
        missing = [e for e in expected if e not in found.replace(os.sep, "/")]
        if result != 1 or missing:
            print(found)
            print("missing: %s" % missing)
            return 1
    print("self-test passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))

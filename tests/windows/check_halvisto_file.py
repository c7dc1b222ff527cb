#!/usr/bin/python3
"""Halvisto.exe as its file reads back: the libraries it imports (the
system's only: Velorin.DLL and winmm.dll are bound by name at run time) and
its resources (the version 0.2.0.0 in Japanese and the Unicode code page,
the icon made at build time, the manifest), through objdump and wrestool.

usage: check_halvisto_file.py OBJDUMP WRESTOOL HALVISTO.EXE HALVISTO.ICO
Exits 77 (skipped) without wrestool, except under CI=true.
"""

import os
import re
import struct
import subprocess
import sys

SYSTEM = {"kernel32.dll", "user32.dll", "gdi32.dll", "comdlg32.dll", "comctl32.dll",
          "ole32.dll", "msvcrt.dll"}
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def main():
    objdump, wrestool, exe, ico = sys.argv[1:5]
    if not wrestool or not os.path.exists(wrestool):
        if os.environ.get("CI") == "true":
            print("FAIL: wrestool is not installed (package icoutils)")
            return 1
        print("SKIP: wrestool is not installed (package icoutils)")
        return 77

    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    print("imports:", " ".join(sorted(imports)))
    check(imports and imports <= SYSTEM, f"imports beyond the system's: {imports - SYSTEM}")
    check("velorin.dll" not in imports and "winmm.dll" not in imports,
          "Velorin.DLL or winmm.dll is imported")

    listing = subprocess.run([wrestool, "-l", exe], check=True, capture_output=True,
                             text=True).stdout
    print(listing, end="")
    for kind, what in (("14", "group icon"), ("16", "version"), ("24", "manifest")):
        check(re.search(rf"--type={kind} .*--language=1041", listing),
              f"no {what} resource in language 1041")

    def extract(kind):
        return subprocess.run([wrestool, "-x", "--raw", f"--type={kind}", exe], check=True,
                              capture_output=True).stdout

    version = extract(16)
    fixed = version.find(struct.pack("<I", 0xFEEF04BD))
    check(fixed >= 0, "no fixed file information in the version resource")
    if fixed >= 0:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", version, fixed + 8)
        check((file_ms, file_ls, product_ms, product_ls) == (0x2, 0, 0x2, 0),
              "file or product version is not 0.2.0.0")
    check("041104B0".encode("utf-16-le") in version, "no string table for 0x0411 and 1200")
    translation = "Translation".encode("utf-16-le")
    at = version.find(translation)
    check(at >= 0 and struct.pack("<HH", 0x0411, 1200) in version[at:at + 40],
          "the translation is not 0x0411, code page 1200")

    # The one image of the icon is the image of the .ico the build made,
    # and the group names it as 32 x 32 in 16 colours.
    with open(ico, "rb") as made:
        made = made.read()
    check(extract(3) == made[22:], "the icon in the file differs from the one made")
    group = extract(14)
    check(struct.unpack_from("<HHH", group, 0) == (0, 1, 1), "the icon group holds not one image")
    check(struct.unpack_from("<BBB", group, 6) == (32, 32, 16),
          "the icon is not 32 x 32 in 16 colours")

    manifest = extract(24).decode("utf-8")
    check("Microsoft.Windows.Common-Controls" in manifest and 'version="6.0.0.0"' in manifest,
          "the manifest does not ask for the common controls 6")
    check("PerMonitorV2" in manifest, "the manifest does not declare per-monitor awareness")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

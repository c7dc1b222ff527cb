#!/usr/bin/python3
"""Writes the program's icon as a 16-colour 32 x 32 .ico for the Windows
build, from the same pixels as the other front end's icon (halvisto.xpm,
drawn by app/make-icon.py), so the two can never drift apart.

usage: make-ico.py HALVISTO_XPM OUTPUT_ICO
"""

import re
import struct
import sys


def read_xpm(path):
    """The XPM's palette (a list of (r, g, b), in the file's order), the
    index of each character, the transparent character and the rows."""
    with open(path, encoding="ascii") as xpm:
        strings = re.findall(r'"([^"]*)"', xpm.read())
    width, height, colours, per_pixel = (int(v) for v in strings[0].split())
    if per_pixel != 1:
        raise SystemExit("one character per pixel expected")
    palette, index, transparent = [], {}, None
    for entry in strings[1:1 + colours]:
        char, _, value = entry[0], entry[1:].split()[0], entry[1:].split()[1]
        if value.lower() == "none":
            transparent = char
            continue
        index[char] = len(palette)
        palette.append(tuple(int(value[i:i + 2], 16) for i in (1, 3, 5)))
    rows = strings[1 + colours:1 + colours + height]
    if len(palette) > 16 or any(len(row) != width for row in rows):
        raise SystemExit("a 16-colour picture of whole rows expected")
    return width, height, palette, index, transparent, rows


def ico(width, height, palette, index, transparent, rows):
    palette = palette + [(0, 0, 0)] * (16 - len(palette))
    xor_row = (width * 4 + 31) // 32 * 4
    and_row = (width + 31) // 32 * 4
    xor, mask = bytearray(), bytearray()
    # Both bitmaps of an icon image run from the bottom row up.
    for row in reversed(rows):
        nibbles = [0 if c == transparent else index[c] for c in row]
        line = bytearray(xor_row)
        for x, n in enumerate(nibbles):
            line[x // 2] |= n << (4 if x % 2 == 0 else 0)
        xor += line
        bits = bytearray(and_row)
        for x, c in enumerate(row):
            if c == transparent:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # The header's height counts both bitmaps, the colour one and the mask.
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    image = header + colours + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4,
                        len(image), len(directory) + 16)
    return directory + entry + image


def main():
    source, target = sys.argv[1:3]
    with open(target, "wb") as out:
        out.write(ico(*read_xpm(source)))


if __name__ == "__main__":
    main()

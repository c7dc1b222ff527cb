#!/usr/bin/python3
"""Draws the program's 32 x 32 icon and writes it as halvisto.xpm.

Run once from this folder; the XPM is kept in the repository, and the
program compiles it in (an XPM file is valid C).
"""

# The standard 16-colour palette, one XPM character each.
PALETTE = [
    ("0", "#000000"), ("1", "#800000"), ("2", "#008000"), ("3", "#808000"),
    ("4", "#000080"), ("5", "#800080"), ("6", "#008080"), ("7", "#C0C0C0"),
    ("8", "#808080"), ("9", "#FF0000"), ("a", "#00FF00"), ("b", "#FFFF00"),
    ("c", "#0000FF"), ("d", "#FF00FF"), ("e", "#00FFFF"), ("f", "#FFFFFF"),
]
TRANSPARENT = " "
BLACK, GREY, WHITE = "0", "8", "f"
SIZE = 32

grid = [[TRANSPARENT] * SIZE for _ in range(SIZE)]


def line(x0, y0, x1, y1, colour):
    """A straight line between two points, ends included (horizontal,
    vertical or at 45 degrees, which is all the icon needs)."""
    steps = max(abs(x1 - x0), abs(y1 - y0))
    dx = (x1 > x0) - (x1 < x0)
    dy = (y1 > y0) - (y1 < y0)
    for i in range(steps + 1):
        grid[y0 + dy * i][x0 + dx * i] = colour


def crossed_square(left, top, right, bottom, outline, inset):
    """A white square with a one-pixel outline and a diagonal cross."""
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            grid[y][x] = WHITE
    line(left, top, right, top, outline)
    line(left, bottom, right, bottom, outline)
    line(left, top, left, bottom, outline)
    line(right, top, right, bottom, outline)
    line(left + inset, top + inset, right - inset, bottom - inset, outline)
    line(right - inset, top + inset, left + inset, bottom - inset, outline)


crossed_square(0, 0, 16, 16, BLACK, 3)     # the picture before
crossed_square(23, 23, 31, 31, GREY, 2)    # the picture after
line(17, 17, 22, 22, BLACK)                # the arrow between them
line(19, 22, 22, 22, BLACK)
line(22, 19, 22, 22, BLACK)

rows = ['"%d %d %d 1",' % (SIZE, SIZE, len(PALETTE) + 1), '"%s c None",' % TRANSPARENT]
rows += ['"%s c %s",' % (char, colour) for char, colour in PALETTE]
rows += ['"%s"%s' % ("".join(row), "," if y < SIZE - 1 else "") for y, row in enumerate(grid)]

with open("halvisto.xpm", "w", encoding="ascii") as out:
    out.write("/* XPM */\nstatic const char *halvisto_xpm[] = {\n")
    out.write("\n".join(rows))
    out.write("\n};\n")

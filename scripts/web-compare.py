#!/usr/bin/env python3
"""web-compare.py NATIVE.png PAGE.png [BARE.png]: the page's screenshot must show the native program's
picture.

Both are decoded here (8-bit RGB or RGBA PNGs, as skyloop and chromium write them) and compared on a
grid of 20 x 40 cells: the mean colour of each cell may differ by at most a tolerance, so that the
animation's few frames of difference and swiftshader's rounding pass, while a blank page, a missing
button row or a picture in the wrong place do not.

A page of another shape than the native picture must show it letterboxed, as a window does: the
largest centred rectangle of the picture's shape holds it (compared cell by cell as above), and the
bars beside it are black (but for the page's own small mixes button).

BARE.png, the native picture without the player's buttons (--no-controls), tells which cells hold
them: every one of those must match, so that a page that lost its buttons fails, small as they are."""
import struct
import sys
import zlib

TOLERANCE = 40  # of 255, on a cell's mean, per channel
MAX_BAD_CELLS = 0.05  # share of cells allowed beyond it


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"web-compare: {path} is not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                sys.exit(f"web-compare: {path}: only 8-bit RGB/RGBA, not interlaced")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = prev[x], prev[x - channels] if x >= channels else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


def cells(png, rect=None, nx=20, ny=40):
    """The mean colours of a grid of cells over `rect` (x, y, w, h from the top left; all of it: None)."""
    _, _, ch, rows = png
    x0, y0, w, h = rect or (0, 0, png[0], png[1])
    out = []
    for cy in range(ny):
        for cx in range(nx):
            acc, n = [0, 0, 0], 0
            for y in range(y0 + cy * h // ny, y0 + (cy + 1) * h // ny, 2):
                row = rows[y]
                for x in range(x0 + cx * w // nx, x0 + (cx + 1) * w // nx, 2):
                    for k in range(3):
                        acc[k] += row[x * ch + k]
                    n += 1
            out.append([a / max(n, 1) for a in acc])
    return out


def letterbox(frame_w, frame_h, dw, dh):
    """The largest centred rectangle of the frame's shape in a dw x dh area (x, y, w, h; y from the top)."""
    w, h = dw, dw * frame_h // frame_w
    if h > dh:
        h, w = dh, dh * frame_w // frame_h
    return (dw - w) // 2, (dh - h) // 2, w, h


native, page = read_png(sys.argv[1]), read_png(sys.argv[2])
bare = read_png(sys.argv[3]) if len(sys.argv) > 3 else None
rect = None
if native[:2] != page[:2]:
    rect = letterbox(native[0], native[1], page[0], page[1])
    x, y, w, h = rect
    # The bars, less a pixel of the picture's filtered edge on each side.
    bars = [(0, 0, x - 1, page[1]), (x + w + 1, 0, page[0] - x - w - 1, page[1]),
            (0, 0, page[0], y - 1), (0, y + h + 1, page[0], page[1] - y - h - 1)]
    # (A bar may hold a little of the page's own: its mixes button sits in a corner.)
    lit_bars = [b for b in bars if b[2] > 8 and b[3] > 8 and
                sum(1 for c in cells(page, b, nx=8, ny=16) if max(c) > 8) > MAX_BAD_CELLS * 8 * 16]
    print(f"web-compare: the page ({page[0]}x{page[1]}) letterboxes the {native[0]}x{native[1]} picture "
          f"into {w}x{h} at {x},{y}")
    if lit_bars:
        sys.exit(f"web-compare: the bars beside the letterboxed picture are not black: {lit_bars}")
a, b = cells(native), cells(page, rect)
def differ(p, q, tolerance=TOLERANCE):
    return max(abs(p[k] - q[k]) for k in range(3)) > tolerance


bad = sum(1 for p, q in zip(a, b) if differ(p, q))
if bare:
    controls = [i for i, (p, q) in enumerate(zip(a, cells(bare))) if differ(p, q, TOLERANCE / 2)]
    lost = [i for i in controls if differ(a[i], b[i])]
    print(f"web-compare: the player's buttons cover {len(controls)} cells; {len(lost)} of them differ")
    if not controls:
        sys.exit("web-compare: the native picture shows no buttons to look for")
    if lost:
        sys.exit("web-compare: the page's buttons are not the native ones (cells " +
                 ", ".join(f"{i % 20},{i // 20}" for i in lost) + ")")
lit = sum(1 for q in b if max(q) > 8)
print(f"web-compare: {bad} of {len(a)} cells differ by more than {TOLERANCE}; {lit} cells of the page are lit")
if lit < len(b) // 10:
    sys.exit("web-compare: the page is (almost) blank")
if bad > MAX_BAD_CELLS * len(a):
    sys.exit("web-compare: the page's picture is not the native one")

#!/usr/bin/env python3
"""web-compare.py NATIVE.png PAGE.png: the page's screenshot must show the native program's picture.

Both are decoded here (8-bit RGB or RGBA PNGs, as skyloop and chromium write them) and compared on a
grid of 20 x 40 cells: the mean colour of each cell may differ by at most a tolerance, so that the
animation's few frames of difference and swiftshader's rounding pass, while a blank page, a missing
button row or a picture in the wrong place do not."""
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


def cells(png, nx=20, ny=40):
    w, h, ch, rows = png
    out = []
    for cy in range(ny):
        for cx in range(nx):
            acc, n = [0, 0, 0], 0
            for y in range(cy * h // ny, (cy + 1) * h // ny, 2):
                row = rows[y]
                for x in range(cx * w // nx, (cx + 1) * w // nx, 2):
                    for k in range(3):
                        acc[k] += row[x * ch + k]
                    n += 1
            out.append([a / max(n, 1) for a in acc])
    return out


native, page = read_png(sys.argv[1]), read_png(sys.argv[2])
if native[:2] != page[:2]:
    sys.exit(f"web-compare: sizes differ: native {native[0]}x{native[1]}, page {page[0]}x{page[1]}")
a, b = cells(native), cells(page)
bad = sum(1 for p, q in zip(a, b) if max(abs(p[k] - q[k]) for k in range(3)) > TOLERANCE)
lit = sum(1 for q in b if max(q) > 8)
print(f"web-compare: {bad} of {len(a)} cells differ by more than {TOLERANCE}; {lit} cells of the page are lit")
if lit < len(b) // 10:
    sys.exit("web-compare: the page is (almost) blank")
if bad > MAX_BAD_CELLS * len(a):
    sys.exit("web-compare: the page's picture is not the native one")

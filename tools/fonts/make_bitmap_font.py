#!/usr/bin/python3
"""Writes the bitmap font of the render window: src/renderer/BitmapFontData.cpp.

224 glyphs for the codes 32 ... 255, each a cell of 47 x 99 pixels stored with one bit
per pixel (6 bytes per row, 99 rows, row 0 at the bottom, least significant bit = leftmost
pixel). Codes 32 ... 127 and 160 ... 255 are the Latin-1 characters; 128 ... 159 hold the
mathematical and Greek symbols that the text decoder maps there. The glyphs are rasterised
with FreeType from DejaVu Sans Mono (Debian package fonts-dejavu-core, free licence), with
DejaVu Sans for symbols the monospaced face lacks; the two faces without a glyph in either
font (slightly smiling and unamused face) are drawn here from circles and lines.

usage: make_bitmap_font.py [--output FILE]     (default: the checked-in source)
       make_bitmap_font.py --check              (exit 1 if the checked-in source differs)
Needs python3-freetype and fonts-dejavu-core.
"""
import argparse
import math
import os
import sys

import freetype

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUTPUT = os.path.join(ROOT, 'src', 'renderer', 'BitmapFontData.cpp')
FONT_DIR = '/usr/share/fonts/truetype/dejavu'
FACES = ['DejaVuSansMono.ttf', 'DejaVuSans.ttf']

NUMBER_OF_CHARACTERS = 224
FIRST_CHARACTER = 32
FONT_SIZE = 64            # nominal size in pixels
CELL_WIDTH = 47
CELL_HEIGHT = 99
BYTES_PER_ROW = 6
BYTES_PER_CHARACTER = CELL_HEIGHT * BYTES_PER_ROW
BASELINE = 22             # row of the baseline, counted from the bottom

# codes 128 ... 159: the symbols of the text decoder (None: no glyph, drawn blank)
SYMBOLS = {128: 0x2202, 129: 0x222B, 130: 0x03C7, 131: 0x03C8, 132: 0x03C9, 133: 0x0394,
           134: 0x03A0, 135: 0x03A3, 136: 0x03A9, 137: 0x2665, 138: None, 139: 0x221A,
           140: 0x2248, 141: 'smile', 142: 'unamused', 143: 0x221E,
           144: 0x03B1, 145: 0x03B2, 146: 0x03B3, 147: 0x03B4, 148: 0x03B5, 149: 0x03B6,
           150: 0x03B7, 151: 0x03B8, 152: 0x03BA, 153: 0x03BB, 154: 0x03BD, 155: 0x03BE,
           156: 0x03C0, 157: 0x03C1, 158: 0x03C3, 159: 0x03D5}


def character_of(code):
    """unicode code point (or a drawn face's name, or None) of a glyph code"""
    if 128 <= code <= 159:
        return SYMBOLS[code]
    if code == 127 or code == 160:
        return None   # delete and no-break space are blank
    return code       # ASCII and Latin-1 coincide with unicode


def empty_cell():
    return [[0] * CELL_WIDTH for _ in range(CELL_HEIGHT)]   # [row from top][column]


def rasterise(faces, codepoint):
    for face in faces:
        if face.get_char_index(codepoint) == 0:
            continue
        face.load_char(codepoint, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO)
        g = face.glyph
        bmp = g.bitmap
        cell = empty_cell()
        advance = g.advance.x / 64.0
        x0 = int(round((CELL_WIDTH - advance) / 2.0)) + g.bitmap_left
        topRow = CELL_HEIGHT - 1 - BASELINE - (g.bitmap_top - 1)   # row from the top of the cell
        for r in range(bmp.rows):
            for c in range(bmp.width):
                byte = bmp.buffer[r * bmp.pitch + c // 8]
                if byte & (0x80 >> (c % 8)):
                    x, y = x0 + c, topRow + r
                    if 0 <= x < CELL_WIDTH and 0 <= y < CELL_HEIGHT:
                        cell[y][x] = 1
        return cell
    raise SystemExit('no glyph for U+%04X in %s' % (codepoint, ', '.join(FACES)))


def face_drawing(kind):
    """a simple face: a ring, two eyes and a mouth (smiling or flat and sideways-looking)"""
    cell = empty_cell()
    cx, cy, radius = CELL_WIDTH / 2.0, CELL_HEIGHT - 1 - BASELINE - 22.0, 20.0

    def dot(x, y, rad):
        for yy in range(max(0, int(y - rad) - 1), min(CELL_HEIGHT, int(y + rad) + 2)):
            for xx in range(max(0, int(x - rad) - 1), min(CELL_WIDTH, int(x + rad) + 2)):
                if (xx - x) ** 2 + (yy - y) ** 2 <= rad * rad:
                    cell[yy][xx] = 1

    for yy in range(CELL_HEIGHT):
        for xx in range(CELL_WIDTH):
            d = math.hypot(xx - cx, yy - cy)
            if radius - 2.5 <= d <= radius:
                cell[yy][xx] = 1
    if kind == 'smile':
        dot(cx - 7, cy - 6, 2.6)
        dot(cx + 7, cy - 6, 2.6)
        for i in range(41):
            a = math.pi * (0.15 + 0.7 * i / 40.0)
            dot(cx + 10 * math.cos(a), cy + 3 + 7 * math.sin(a), 1.4)
    else:
        for x in range(-11, -3):
            dot(cx + x, cy - 6, 1.2)
        for x in range(3, 11):
            dot(cx + x, cy - 6, 1.2)
        dot(cx - 5, cy - 5, 2.0)
        dot(cx + 9, cy - 5, 2.0)
        for x in range(-7, 8):
            dot(cx + x, cy + 9, 1.3)
    return cell


def glyph(faces, code):
    ch = character_of(code)
    if ch is None or ch == 32:
        return empty_cell()
    if isinstance(ch, str):
        return face_drawing(ch)
    return rasterise(faces, ch)


def pack(cell):
    """bytes of one glyph: rows from the bottom, least significant bit = leftmost pixel"""
    out = bytearray()
    for j in range(CELL_HEIGHT):
        row = cell[CELL_HEIGHT - 1 - j]
        for b in range(BYTES_PER_ROW):
            v = 0
            for bit in range(8):
                c = b * 8 + bit
                if c < CELL_WIDTH and row[c]:
                    v |= 1 << bit
            out.append(v)
    return bytes(out)


def source():
    faces = []
    for name in FACES:
        f = freetype.Face(os.path.join(FONT_DIR, name))
        f.set_pixel_sizes(0, FONT_SIZE)
        faces.append(f)
    L = ['// generated by tools/fonts/make_bitmap_font.py from %s; do not edit\n' % ', '.join(FACES),
         '// Bitmap font of the render window: %d glyphs for the codes %d ... %d, %d x %d pixels each,\n'
         % (NUMBER_OF_CHARACTERS, FIRST_CHARACTER, FIRST_CHARACTER + NUMBER_OF_CHARACTERS - 1, CELL_WIDTH, CELL_HEIGHT),
         '// one bit per pixel, %d bytes per row, row 0 at the bottom, least significant bit = leftmost pixel.\n'
         % BYTES_PER_ROW,
         '// DejaVu fonts: free licence (Bitstream Vera / DejaVu changes in the public domain).\n',
         '#include "renderer/BitmapFont.h"\n\n',
         'namespace tobrel {\n\n',
         'const unsigned char bitmapFontData[%d] = {\n' % (NUMBER_OF_CHARACTERS * BYTES_PER_CHARACTER)]
    for g in range(NUMBER_OF_CHARACTERS):
        code = FIRST_CHARACTER + g
        data = pack(glyph(faces, code))
        L.append('// %d\n' % code)
        for k in range(0, len(data), 36):
            L.append(','.join(str(v) for v in data[k:k + 36]) + ',\n')
    L.append('};\n\n} // namespace tobrel\n')
    return ''.join(L)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--output', default=OUTPUT)
    ap.add_argument('--check', action='store_true')
    a = ap.parse_args(argv)
    text = source()
    if a.check:
        with open(OUTPUT, encoding='utf-8') as f:
            if f.read() != text:
                print('%s differs from what the generator writes' % OUTPUT)
                return 1
        return 0
    os.makedirs(os.path.dirname(a.output), exist_ok=True)
    with open(a.output, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())

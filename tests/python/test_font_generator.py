"""The bitmap font of the render window is what its generator writes from the DejaVu fonts."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(ROOT, 'tools', 'fonts', 'make_bitmap_font.py')


def test_checked_in_font_is_current(tmp_path):
    out = tmp_path / 'font.cpp'
    result = subprocess.run([sys.executable, GENERATOR, '--output', str(out)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    with open(os.path.join(ROOT, 'src', 'renderer', 'BitmapFontData.cpp'), encoding='utf-8') as f:
        assert out.read_text(encoding='utf-8') == f.read(), 'regenerate with tools/fonts/make_bitmap_font.py'


def glyph_rows(code):
    """the bit rows of a glyph, top row first, as strings of '#' and '.'"""
    with open(os.path.join(ROOT, 'src', 'renderer', 'BitmapFontData.cpp'), encoding='utf-8') as f:
        text = f.read()
    body = text[text.index('= {\n') + 4:text.rindex('};')]
    values = [int(v) for line in body.splitlines() if not line.startswith('//') for v in line.split(',') if v.strip()]
    assert len(values) == 224 * 594
    g = values[(code - 32) * 594:(code - 31) * 594]
    rows = []
    for j in range(99):
        rows.append(''.join('#' if g[j * 6 + c // 8] & (1 << (c % 8)) else '.' for c in range(47)))
    return rows[::-1]


def test_glyph_cells():
    assert all(set(r) == {'.'} for r in glyph_rows(32))          # blank
    assert all(set(r) == {'.'} for r in glyph_rows(138))         # the code the decoder never produces
    for code in (ord('M'), 133, 141, 142, 191, 255):             # a letter, Delta, two faces, inverted ?, y diaeresis
        rows = glyph_rows(code)
        assert sum(r.count('#') for r in rows) > 50, code
    # 'l' and 'I' stand on the baseline: nothing below it; 'g' and 'p' descend
    def lowest(code):
        rows = glyph_rows(code)
        return max(i for i, r in enumerate(rows) if '#' in r)
    assert lowest(ord('l')) == lowest(ord('I'))
    assert lowest(ord('g')) > lowest(ord('l')) and lowest(ord('p')) > lowest(ord('l'))

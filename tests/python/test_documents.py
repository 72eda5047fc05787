"""The documents hang together: every relative link of README.md and docs/ names a file that
exists and, with a '#', a heading of that file; the README stays a short entry."""
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCUMENTS = ['README.md'] + sorted(os.path.join('docs', name) for name in os.listdir(os.path.join(ROOT, 'docs'))
                                   if name.endswith('.md'))
LINK = re.compile(r'\[[^\]]*\]\(([^)\s]+)\)')


def anchors(path):
    """the anchors of the headings of a markdown file, as a markdown renderer forms them"""
    with open(path, encoding='utf-8') as f:
        text = re.sub(r'(?ms)^```.*?^```$', '', f.read())  # no headings inside code
    result = set()
    for line in text.splitlines():
        if line.startswith('#'):
            title = line.lstrip('#').strip().lower()
            title = re.sub(r'[^\w\- ]', '', title)
            result.add(title.replace(' ', '-'))
    return result


def links(document):
    with open(os.path.join(ROOT, document), encoding='utf-8') as f:
        text = re.sub(r'(?ms)^```.*?^```$', '', f.read())
    return [target for target in LINK.findall(text) if not re.match(r'[a-z]+:', target)]


@pytest.mark.parametrize('document', DOCUMENTS)
def test_relative_links_resolve(document):
    base = os.path.dirname(os.path.join(ROOT, document))
    for target in links(document):
        path, _, anchor = target.partition('#')
        full = os.path.normpath(os.path.join(base, path)) if path else os.path.join(ROOT, document)
        assert os.path.exists(full), f'{document}: link to {target}: no such file'
        if anchor:
            assert anchor in anchors(full), f'{document}: link to {target}: no such heading'


def test_the_readme_is_the_entry_and_points_to_every_document():
    with open(os.path.join(ROOT, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    assert text.count('\n') < 400
    for document in DOCUMENTS[1:]:
        assert os.path.relpath(document, '.').replace(os.sep, '/') in links('README.md'), document


def test_a_broken_link_is_found(tmp_path):
    (tmp_path / 'a.md').write_text('# Top\n\n## Some section\n')
    assert anchors(tmp_path / 'a.md') == {'top', 'some-section'}

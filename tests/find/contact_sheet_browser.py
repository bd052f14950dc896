"""velmar-find --html in a real headless browser (Debian's chromium): the
page is opened from file://, and the rendered DOM, dumped by the browser,
holds one thumbnail per processed photo and one box per face of the JSON
Lines run of the same photos; the filters and paging of the URL's hash
change what is shown; a hostile file name adds no markup, and one that is
not UTF-8 is shown as its Latin-1 characters. A run with --people over
dlib's examples/johns shows one row per person of the JSON Lines run, with
a crop per face, and each person's link shows that person's photos.

usage: contact_sheet_browser.py VELMAR_FIND MODELS SAMPLES
Exits 77 (skipped) when chromium is not installed."""
import html.parser
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

CHROMIUM = shutil.which('chromium')
HOSTILE = 'a<b class=injected>&amp;"q\'.jpg'


class Figures(html.parser.HTMLParser):
    """The photos a dumped page shows: per figure its name and its counts of
    thumbnails and boxes; and any element of class "injected"."""

    def __init__(self):
        super().__init__()
        self.figures, self.injected, self.in_name = [], 0, False
        self.people = []  # per person row: its name, count text, crops and link
        self.in_person_text = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        classes = (attributes.get('class') or '').split()
        if 'injected' in classes:
            self.injected += 1
        if tag == 'section' and 'person' in classes:
            self.people.append({'name': '', 'count': '', 'crops': 0, 'link': ''})
        elif self.people and tag == 'div' and 'crop' in classes:
            self.people[-1]['crops'] += 1
        elif self.people and tag == 'a' and 'photos' in classes:
            self.people[-1]['link'] = attributes.get('href', '')
        self.in_person_text = ('name' if tag == 'h2' else 'count' if 'count' in classes else None) \
            if self.people and not self.figures else None
        if tag == 'figure':
            self.figures.append({'name': '', 'thumbs': 0, 'boxes': 0})
        elif tag == 'img' and 'thumb' in classes:
            self.figures[-1]['thumbs'] += 1
        elif tag == 'div' and 'box' in classes:
            self.figures[-1]['boxes'] += 1
        self.in_name = tag == 'span' and 'name' in classes

    def handle_endtag(self, tag):
        self.in_name = False
        self.in_person_text = None

    def handle_data(self, data):
        if self.in_name:
            self.figures[-1]['name'] += data
        elif self.in_person_text:
            self.people[-1][self.in_person_text] += data


def shown(page, fragment, people=False):
    dom = subprocess.run([CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu',
                          '--virtual-time-budget=5000', '--dump-dom', page.as_uri() + '#' + fragment],
                         check=True, capture_output=True, text=True, timeout=120).stdout
    figures = Figures()
    figures.feed(dom)
    assert figures.injected == 0, fragment
    assert 'page ' in dom, fragment
    return figures.people if people else figures.figures


def check(actual, expected, what):
    if actual != expected:
        sys.exit('%s: expected %r, shown %r' % (what, expected, actual))


def main():
    if CHROMIUM is None:
        print('chromium is not installed; skipped')
        return 77
    program, models, samples = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        photos = work / 'photos'
        photos.mkdir()
        for photo in sorted(pathlib.Path(samples).glob('*.jpg')):
            shutil.copy(photo, photos)
        shutil.copy(pathlib.Path(samples) / 'bald_guys.jpg', photos / HOSTILE)
        shutil.copy(pathlib.Path(samples) / 'dogs.jpg', photos / os.fsdecode(b'\xff\xfe not UTF-8.jpg'))
        (photos / 'broken.jpg').write_bytes(b'\xff\xd8\xff\xe0 cut short')
        run = subprocess.run([program, '--engine', 'hog', '-q', '--models', models, '--jsonl', '-o', 'out.jsonl',
                              '--html', 'sheet', 'photos'], cwd=work, capture_output=True, text=True)
        check(run.returncode, 1, 'exit status (broken.jpg skipped)')
        items = [json.loads(line) for line in (work / 'out.jsonl').read_text().splitlines()]
        page = work / 'sheet' / 'index.html'
        processed = [i for i in items if 'error' not in i]

        def expect(items):
            return [{'name': i['path'], 'thumbs': 0 if 'error' in i else 1,
                     'boxes': len(i.get('faces', []))} for i in items]

        check(len(items) > 10 and sum(len(i['faces']) for i in processed) > 10, True, 'photos and faces')
        check(shown(page, ''), expect(items), 'every photo')
        check(shown(page, 'filter=none'), expect([i for i in processed if not i['faces']]), 'no faces')
        check(shown(page, 'filter=many&many=3'),
              expect([i for i in processed if len(i['faces']) >= 3]), 'three faces or more')
        check(shown(page, 'filter=skipped'), expect([i for i in items if 'error' in i]), 'skipped')
        # A threshold between two confidences as the page holds them.
        confidences = sorted({round(f['confidence'], 3) for i in processed for f in i['faces']})
        low = (confidences[len(confidences) // 2] + confidences[len(confidences) // 2 + 1]) / 2
        check(shown(page, 'filter=low&low=%.4f' % low),
              expect([i for i in processed if any(round(f['confidence'], 3) < low for f in i['faces'])]),
              'low confidence')
        check(shown(page, 'per=4&page=2'), expect(items[4:8]), 'the second page of four')
        check(shown(page, 'filter=many&many=1&per=2&page=2'),
              expect([i for i in processed if i['faces']][2:4]), 'a filter paged')
        check('photos/' + HOSTILE in [i['path'] for i in items], True, 'the hostile name listed')

        # The people of dlib's examples/johns.
        johns = pathlib.Path(samples).parent / 'johns'
        run = subprocess.run([program, '--engine', 'hog', '-q', '--models', models, '--people', '--jsonl', '-o', 'people.jsonl',
                              '--html', 'people', str(johns)], cwd=work, capture_output=True, text=True)
        check(run.returncode, 0, 'exit status of the people run: ' + run.stderr)
        items = [json.loads(line) for line in (work / 'people.jsonl').read_text().splitlines()]
        page = work / 'people' / 'index.html'
        counts = {}
        for i in items:
            for f in i['faces']:
                if f['person'] is not None:
                    counts[f['person']] = counts.get(f['person'], 0) + 1
        check(len(counts) >= 5, True, 'persons in the run')
        check(shown(page, 'filter=people', people=True),
              [{'name': 'Person %d' % k, 'count': '%d faces' % n, 'crops': n,
                'link': '#filter=person&person=%d' % k} for k, n in sorted(counts.items())], 'the people view')
        check(shown(page, 'filter=person&person=1'),
              [{'name': i['path'], 'thumbs': 1, 'boxes': len(i['faces'])}
               for i in items if any(f['person'] == 1 for f in i['faces'])], "person 1's photos")
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())

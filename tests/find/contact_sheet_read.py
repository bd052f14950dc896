"""Reads the data of a contact sheet (DIR/index.html written by velmar-find
--html) with Python's json module and prints one plain line per photo: the
path's bytes in hex, the bytes of the path its link's file:// URL names in
hex, then either "skipped" and the reason, or the width, the height, the
thumbnail's name, width and height and each face's left, top, right,
bottom, confidence and model (of a run without --people: none has a person). A path's characters U+0080 to U+00FF stand
for the bytes of a name that is not UTF-8 (the tests' names hold no other
non-ASCII character)."""
import json
import sys
import urllib.parse

OPEN = b'<script id="sheet-data" type="application/json">'

with open(sys.argv[1], 'rb') as stream:
    page = stream.read()
start = page.index(OPEN) + len(OPEN)
sheet = json.loads(page[start:page.index(b'</script>', start)].decode('utf-8'))
assert set(sheet) == {'models', 'people', 'photos'}, sheet.keys()


def name_bytes(text):
    return b''.join(bytes([ord(c)]) if ord(c) < 0x100 else c.encode('utf-8') for c in text)


for photo in sheet['photos']:
    url = photo[1]
    assert url.startswith('file:///') and all(ord(c) < 0x80 for c in url), url
    fields = [name_bytes(photo[0]).hex(), urllib.parse.unquote_to_bytes(url[len('file://'):]).hex()]
    if len(photo) == 3:
        fields += ['skipped', photo[2]]
    else:
        assert len(photo) == 8, photo
        fields += [str(v) for v in photo[2:7]]
        for face in photo[7]:
            fields += [str(v) for v in face[:4]] + ['%.3f' % face[4], sheet['models'][face[5]]]
            # A run without --people: no face has a person.
            assert not sheet['people'] and face[6] == 0, face
    print(' '.join(fields))

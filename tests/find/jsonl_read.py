"""Reads velmar-find's JSON Lines output with Python's json module and prints
each object as one plain line: the path's UTF-8 bytes in hex, then either
"error" and the reason, or the file's size, the search, the width, the height and each
face's left, top, right, bottom, confidence (six decimals) and model. The
modification time must be a number."""
import json
import sys

with open(sys.argv[1], 'rb') as stream:
    for raw in stream.read().split(b'\n')[:-1]:
        item = json.loads(raw.decode('utf-8'))
        fields = [item['path'].encode('utf-8').hex()]
        if 'error' in item:
            assert set(item) == {'path', 'error'}, item
            fields += ['error', item['error']]
        else:
            assert set(item) == {'path', 'size', 'mtime', 'search', 'width', 'height', 'faces'}, item
            assert isinstance(item['mtime'], float), item
            fields += [str(item['size']), item['search'], str(item['width']), str(item['height'])]
            for face in item['faces']:
                assert set(face) == {'left', 'top', 'right', 'bottom', 'confidence', 'model'}, face
                fields += [str(face[k]) for k in ('left', 'top', 'right', 'bottom')]
                fields += ['%.6f' % face['confidence'], face['model']]
        print(' '.join(fields))

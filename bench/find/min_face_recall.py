#!/usr/bin/env python3
"""Recall by face size and time per photo for velmar-find's --min-face.

    python3 bench/find/min_face_recall.py [BUILD_DIR] [--every K] [--hog N,N,...] [--neural N,N,...]
                                          [--yunet N,N,...]

Runs velmar-find once per setting, one process over the photos of the
Caltech held-out split (image index % 5 == 0 in the shared dataset's file
order, every K-th of those, default 2), with all jobs. The settings are the
default run, each --min-face N of --hog (default 20,40,80,120,160), then
--neural and each --min-face N of --neural (default 40,80,120,160), then
--engine yunet and each --min-face N of --yunet (default 20,40,80,160).

A labelled face counts as found when a box overlaps it by more than half
(intersection over union), each box matching one face at most. Caltech
labels only roughly frontal faces, so boxes on no labelled face are counted
("boxes on no label") but are not all false. Prints the recall per band of
labelled face width, the boxes on no label, and the CPU (user + system) and
wall time per photo, with the load average and OMP_WAIT_POLICY, as Markdown.
"""
import csv
import os
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from versus_dlib import ROOT, measure  # noqa: E402

DATA = os.path.join(os.path.dirname(ROOT), "shared/data/caltech_webfaces")
BANDS = [(0, 20), (20, 40), (40, 60), (60, 80), (80, 120), (120, 160), (160, 100000)]


def held_out_photos(every):
    root = ElementTree.parse(os.path.join(DATA, "caltech_webfaces.xml")).getroot()
    photos = []
    for index, image in enumerate(root.find("images").findall("image")):
        if index % 5 != 0:
            continue
        boxes = []
        for box in image.findall("box"):
            if box.get("ignore") == "1":
                continue
            left, top = int(box.get("left")), int(box.get("top"))
            boxes.append((left, top, left + int(box.get("width")) - 1, top + int(box.get("height")) - 1))
        photos.append((os.path.join(DATA, image.get("file")), boxes))
    return photos[::every]


def iou(a, b):
    w = min(a[2], b[2]) - max(a[0], b[0]) + 1
    h = min(a[3], b[3]) - max(a[1], b[1]) + 1
    if w <= 0 or h <= 0:
        return 0.0
    inter = w * h
    area = lambda r: (r[2] - r[0] + 1) * (r[3] - r[1] + 1)
    return inter / float(area(a) + area(b) - inter)


def read_boxes(path):
    found = {}
    with open(path, newline="") as stream:
        for row in csv.reader(stream):
            boxes = found.setdefault(row[0], [])
            if row[1]:
                boxes.append(tuple(int(v) for v in row[1:5]))
    return found


def score(photos, found):
    labelled = [0] * len(BANDS)
    hit = [0] * len(BANDS)
    unmatched = 0
    for path, truth in photos:
        boxes = list(found.get(path, []))
        pairs = sorted(((iou(t, b), i, j) for i, t in enumerate(truth) for j, b in enumerate(boxes)),
                       reverse=True)
        used_t, used_b = set(), set()
        for overlap, i, j in pairs:
            if overlap <= 0.5:
                break
            if i in used_t or j in used_b:
                continue
            used_t.add(i)
            used_b.add(j)
        unmatched += len(boxes) - len(used_b)
        for i, t in enumerate(truth):
            width = t[2] - t[0] + 1
            for k, (low, high) in enumerate(BANDS):
                if low <= width < high:
                    labelled[k] += 1
                    hit[k] += i in used_t
    return labelled, hit, unmatched


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    every = 2
    hog_sizes, neural_sizes, yunet_sizes = [20, 40, 80, 120, 160], [40, 80, 120, 160], [20, 40, 80, 160]
    while args:
        a = args.pop(0)
        if a == "--every":
            every = int(args.pop(0))
        elif a == "--hog":
            hog_sizes = [int(s) for s in args.pop(0).split(",") if s]
        elif a == "--neural":
            neural_sizes = [int(s) for s in args.pop(0).split(",") if s]
        elif a == "--yunet":
            yunet_sizes = [int(s) for s in args.pop(0).split(",") if s]
        else:
            build = a
    find = os.path.join(build, "app/find/velmar-find")
    photos = held_out_photos(every)
    settings = [("default (HOG, small faces on)", [])]
    settings += [("--min-face %d" % n, ["--min-face", str(n)]) for n in hog_sizes]
    settings += [("--neural", ["--neural"])]
    settings += [("--neural --min-face %d" % n, ["--neural", "--min-face", str(n)]) for n in neural_sizes]
    settings += [("--engine yunet", ["--engine", "yunet"])]
    settings += [("--engine yunet --min-face %d" % n, ["--engine", "yunet", "--min-face", str(n)])
                 for n in yunet_sizes]
    load_start = os.getloadavg()
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "photos.txt")
        with open(listing, "w") as stream:
            stream.writelines(path + "\n" for path, _ in photos)
        for name, extra in settings:
            out = os.path.join(scratch, "faces.csv")
            wall, cpu, peak = measure([find, "--engine", "hog", "-q", "--csv", "--models", os.path.join(ROOT, "models"),
                                       "--files-from", listing, "-o", out] + extra)
            rows.append((name, score(photos, read_boxes(out)), wall, cpu, peak))
    load_end = os.getloadavg()

    labelled = rows[0][1][0]
    print("%d photos (Caltech held-out, every %d), %d labelled faces; load average %.2f at start, "
          "%.2f at end; OMP_WAIT_POLICY=%s\n" % (len(photos), every, sum(labelled), load_start[0],
                                                 load_end[0], os.environ.get("OMP_WAIT_POLICY", "(unset)")))
    head = ["setting"] + ["%d-%s px (%d)" % (low, high - 1 if high < 100000 else "", n)
                          for (low, high), n in zip(BANDS, labelled)]
    head += ["all", "boxes on no label", "CPU ms/photo", "wall ms/photo", "peak MiB"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name, (lab, hit, unmatched), wall, cpu, peak in rows:
        cells = [name] + ["%.0f%%" % (100.0 * h / n) if n else "-" for h, n in zip(hit, lab)]
        cells += ["%.1f%%" % (100.0 * sum(hit) / max(sum(lab), 1)), str(unmatched),
                  "%.0f" % (1000 * cpu / len(photos)), "%.0f" % (1000 * wall / len(photos)), "%.0f" % peak]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

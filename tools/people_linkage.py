#!/usr/bin/env python3
"""The grouping of velmar-find --people against agglomerative linkage, on
the same descriptors: reads the descriptor file a --people run wrote beside
its output (OUTPUT.descriptors) over CFP's photos, groups its faces by
single, average and complete linkage (scipy) at several distances, and
scores each by BCubed against CFP's subjects as tools/people_score.py does
(a labelled face counts when a found face overlaps its box by at least half).

    velmar-find --people --csv -q --files-from LIST -o run.csv   # LIST: CFP photos
    tools/people_linkage.py [--frontal-only] run.csv.descriptors

Needs Debian's python3-numpy and python3-scipy (apt-get install
python3-numpy python3-scipy); run with /usr/bin/python3.
"""

import argparse
import csv
import struct
from pathlib import Path

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage
from scipy.spatial.distance import pdist

from people_score import bcubed, iou

CFP = Path(__file__).resolve().parent.parent.parent / "shared/data/cfp_turned"
FIRST_LINE = b"velmar-descriptors 1\n"


def read_descriptors(path):
    """[(photo, (left, top, right, bottom), descriptor)] in file order."""
    data = Path(path).read_bytes()
    assert data.startswith(FIRST_LINE), "not a descriptor file of velmar-find"
    at, faces = len(FIRST_LINE), []

    def take(fmt):
        nonlocal at
        values = struct.unpack_from(fmt, data, at)
        at += struct.calcsize(fmt)
        return values

    while at < len(data):
        (n,) = take("<I")
        photo = data[at:at + n].decode()
        at += n
        (n,) = take("<I")
        at += n + 16 + 1  # the record key, width, height, orientation
        (count,) = take("<I")
        for _ in range(count):
            box = take("<4q")
            at += 8 + 1  # confidence, model
            faces.append((photo, box, np.frombuffer(data, dtype="<f4", count=128, offset=at)))
            at += 512
    return faces


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frontal-only", action="store_true", help="group the frontal photos' faces alone")
    parser.add_argument("descriptors")
    args = parser.parse_args()
    labelled = {}
    with open(CFP / "turned_faces_metadata.csv", newline="") as f:
        for row in csv.DictReader(f):
            left, top = int(row["left"]), int(row["top"])
            labelled[str(CFP / row["file"])] = (row["cfp_subject"], (left, top, left + int(row["width"]) - 1,
                                                                     top + int(row["height"]) - 1))
    faces = [f for f in read_descriptors(args.descriptors)
             if f[0] in labelled and (not args.frontal_only or "/frontal/" in f[0])]
    best = {}
    for k, (photo, box, _) in enumerate(faces):
        overlap = iou(box, labelled[photo][1])
        if overlap >= 0.5 and overlap > best.get(photo, (0, 0))[1]:
            best[photo] = (k, overlap)
    scored = [best[p][0] for p in sorted(best)]
    truth = [labelled[faces[k][0]][0] for k in scored]
    distances = pdist(np.array([f[2] for f in faces]))
    print(f"{len(faces)} faces, {len(scored)} scored\n")
    print("| linkage | distance | groups | precision | recall | BCubed F |")
    print("|---|---:|---:|---:|---:|---:|")
    for method in ("single", "average", "complete"):
        tree = linkage(distances, method)
        for t in (0.45, 0.5, 0.55, 0.6, 0.65, 0.7):
            groups = fcluster(tree, t, criterion="distance")
            p, r, f1 = bcubed([groups[k] for k in scored], truth)
            print(f"| {method} | {t:g} | {len(set(groups))} | {p:.3f} | {r:.3f} | {f1:.3f} |")


if __name__ == "__main__":
    main()

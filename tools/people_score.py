#!/usr/bin/env python3
"""How well velmar-find --people groups CFP's held-out subjects by person.

For each threshold given, runs velmar-find --people --csv (small faces on;
the HOG bank, or the engine --engine names, or --neural) over CFP's photos of the chosen split and
sets, and scores the grouping by BCubed against CFP's subjects: for each
labelled face, precision is the share of its group that is its subject,
recall the share of its subject that is in its group (a face without a
person is a group of its own), averaged over the faces. A labelled face
counts when a found face overlaps its box by at least half (intersection
over union); other faces found in the photos are grouped too but not scored.

    tools/people_score.py [--sets frontal,profile] [--split test] [--neural]
                          [--engine hog|dlib-cnn|yunet] [--jobs N] THRESHOLD...

prints one Markdown row per threshold, then, for the last, one row per pose
(CFP's labels) when more than one set is scored. Run from the repository
root after scripts/build.sh.
"""

import argparse
import csv
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CFP = ROOT.parent / "shared/data/cfp_turned"
FIND = ROOT / "build/app/find/velmar-find"


def iou(a, b):
    left, top = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[2], b[2]), min(a[3], b[3])
    if right < left or bottom < top:
        return 0.0
    inter = (right - left + 1) * (bottom - top + 1)
    area = lambda r: (r[2] - r[0] + 1) * (r[3] - r[1] + 1)
    return inter / (area(a) + area(b) - inter)


def bcubed(groups, truth):
    """groups, truth: one label per item; None in groups is a group of its own."""
    n = len(groups)
    members = defaultdict(list)
    for i, g in enumerate(groups):
        members[g if g is not None else ("alone", i)].append(i)
    people = defaultdict(list)
    for i, t in enumerate(truth):
        people[t].append(i)
    precision = recall = 0.0
    for i in range(n):
        g = groups[i] if groups[i] is not None else ("alone", i)
        same_group = members[g]
        both = sum(1 for j in same_group if truth[j] == truth[i])
        precision += both / len(same_group)
        recall += both / len(people[truth[i]])
    precision, recall = precision / n, recall / n
    return precision, recall, 2 * precision * recall / (precision + recall)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sets", default="frontal", help="CFP sets: frontal, profile or both")
    parser.add_argument("--split", default="test")
    parser.add_argument("--neural", action="store_true")
    parser.add_argument("--engine", default="hog")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("thresholds", nargs="+", type=float)
    args = parser.parse_args()
    sets = args.sets.split(",")

    labelled = {}  # path -> (subject, label, box)
    with open(CFP / "turned_faces_metadata.csv", newline="") as f:
        for row in csv.DictReader(f):
            if row["cfp_split"] != args.split or row["cfp_set"] not in sets:
                continue
            left, top = int(row["left"]), int(row["top"])
            box = (left, top, left + int(row["width"]) - 1, top + int(row["height"]) - 1)
            labelled[str(CFP / row["file"])] = (row["cfp_subject"], row["label"], box)
    paths = sorted(labelled)

    engine = "dlib-cnn" if args.neural else args.engine
    print(f"{len(paths)} photos of {len({s for s, _, _ in labelled.values()})} subjects "
          f"({args.split} split, sets {', '.join(sets)}, --engine {engine})\n")
    print("| threshold | faces scored | groups | persons | precision | recall | BCubed F |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as tmp:
        listing = Path(tmp) / "photos.txt"
        listing.write_text("".join(p + "\n" for p in paths))
        for threshold in args.thresholds:
            command = [str(FIND), "--engine", engine, "--models", str(ROOT / "models"), "--people",
                       "--people-threshold", str(threshold), "--csv", "-q", "-j", str(args.jobs),
                       "--files-from", str(listing)]
            out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
            found = defaultdict(list)  # path -> [(box, person)]
            for row in csv.reader(out.splitlines()):
                if row[1]:
                    box = tuple(int(v) for v in row[1:5])
                    found[row[0]].append((box, int(row[-1]) if row[-1] else None))
            groups, truth, poses = [], [], []
            for path in paths:
                subject, label, box = labelled[path]
                best = max(found.get(path, []), key=lambda f: iou(f[0], box), default=None)
                if best is None or iou(best[0], box) < 0.5:
                    continue
                groups.append(best[1])
                truth.append(subject)
                poses.append(label)
            p, r, f1 = bcubed(groups, truth)
            persons = len({g for g in groups if g is not None})
            alone = sum(1 for g in groups if g is None)
            print(f"| {threshold:g} | {len(groups)} of {len(paths)} | {persons + alone} | {persons} | "
                  f"{p:.3f} | {r:.3f} | {f1:.3f} |")
            sys.stdout.flush()
    if len(sets) > 1:
        # Each pose's faces scored within the whole grouping: precision and
        # recall counted over all scored faces, averaged over that pose's.
        print("\n| pose | faces scored | precision | recall | BCubed F |")
        print("|---|---:|---:|---:|---:|")
        n = len(groups)
        key = lambda i: groups[i] if groups[i] is not None else ("alone", i)
        members = defaultdict(list)
        for i in range(n):
            members[key(i)].append(i)
        subject_count = Counter(truth)
        for pose in sorted(set(poses)):
            idx = [i for i in range(n) if poses[i] == pose]
            p = sum(sum(truth[j] == truth[i] for j in members[key(i)]) / len(members[key(i)]) for i in idx) / len(idx)
            r = sum(sum(truth[j] == truth[i] for j in members[key(i)]) / subject_count[truth[i]] for i in idx) / len(idx)
            print(f"| {pose} | {len(idx)} | {p:.3f} | {r:.3f} | {2 * p * r / (p + r):.3f} |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The trade-off of each turned-face file's threshold: false hits against
turned faces found, at several offsets from the committed threshold.

For every FILE:OFFSET[,FILE:OFFSET...] given, a copy of the models folder
gets each FILE raised by its OFFSET (combine_models --raise; negative lowers
it), and evaluate_faces
measures the whole Detector, small faces on, on

  - the held-out Caltech photos with their unlabelled faces marked
    (mark_unlabelled_faces): precision, and the false hits per megapixel
    away from every face;
  - the held-out face-free photos (face_free_heldout.xml of
    tools/face_free_photos.py);
  - CFP's held-out turned faces padded by 60 px and pasted into held-out
    Caltech photos: faces found of 198.

    tools/threshold_curve.py [--jobs N] [--no-baseline] MARKED.xml FACE_FREE.xml [MODELS] FILE:OFFSET[,...] ...

prints one Markdown row per setting (the models as they are first, unless
--no-baseline) and keeps
each evaluation's output in build/threshold_curve/MODELS_NAME/. Run from
the repository root after scripts/build.sh; N evaluations run at once
(default 2).
"""

import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOOLS = ROOT / "build/tools"
CFP = ROOT.parent / "shared/data/cfp_turned"
CALTECH = ROOT.parent / "shared/data/caltech_webfaces/caltech_webfaces.xml"
TURNED = ["--with-label", "left", "--with-label", "profile_left", "--with-label", "right",
          "--with-label", "profile_right"]
COMMON = ["--no-very-small", "--no-lists", "--no-singles"]


def evaluate(models, dataset, *extra):
    out = subprocess.run([str(TOOLS / "evaluate_faces"), str(dataset), "--models", str(models),
                          *COMMON, *extra], check=True, capture_output=True, text=True).stdout
    return out


def table_row(out, name):
    section = out[out.index("### False hits per megapixel"):]
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells and cells[0] == name:
            return cells
    raise ValueError(f"no row {name!r} in evaluate_faces' output")


def pipeline(out):
    """found, counted hits, precision of the Detector with small faces on, and of
    the frontal model alone on the same levels."""
    rows = [line for line in out.splitlines() if "| 0+1 |" in line]
    cells = [[c.strip() for c in r.strip().strip("|").split("|")] for r in rows]
    return [(int(c[4]), int(c[5]), float(c[6])) for c in cells]


def false_hits(out, name):
    cells = table_row(out, name)
    return int(cells[2]), float(cells[3]), int(cells[4]), float(cells[5])


JOBS = 2


def measure(models, marked, face_free, keep):
    split = ["--split-table", str(CFP / "turned_faces_metadata.csv"), "--split-column", "cfp_split",
             "--split", "heldout", *TURNED]
    jobs = {
        "caltech": (marked, "--split", "heldout", "--every", "2"),
        "free": (face_free,),
        "padded": (CFP / "turned_faces.xml", *split, "--pad", "60"),
        "pasted": (CFP / "turned_faces.xml", *split, "--composite-into", str(CALTECH)),
    }
    with ThreadPoolExecutor(JOBS) as pool:
        futures = {k: pool.submit(evaluate, models, *v) for k, v in jobs.items()}
        outs = {k: f.result() for k, f in futures.items()}
    for k, out in outs.items():
        (keep.parent / f"{keep.name}_{k}.md").write_text(out)
    return outs


def summary(outs):
    (found, counted, precision), (f_found, f_counted, f_precision) = pipeline(outs["caltech"])
    cal = false_hits(outs["caltech"], "Detector")
    cal_frontal = false_hits(outs["caltech"], "frontal model alone")
    free = false_hits(outs["free"], "Detector")
    free_frontal = false_hits(outs["free"], "frontal model alone")
    padded = pipeline(outs["padded"])[0][0]
    pasted = pipeline(outs["pasted"])[0][0]
    by_file = {m: false_hits(outs["caltech"], f"Detector, hits of {m}")[2]
               for m in ("faces_left.dat", "faces_right.dat", "faces_small.dat", "faces_left_small.dat")}
    return (f"| {precision:.4f} ({found} / {counted}) | {f_precision:.4f} | "
            f"{cal[2]} ({cal[3]:.3f}) | {cal_frontal[2]} ({cal_frontal[3]:.3f}) | "
            f"{by_file['faces_left.dat']} / {by_file['faces_right.dat']} / {by_file['faces_small.dat']} / "
            f"{by_file['faces_left_small.dat']} | {free[0]} ({free[1]:.3f}) | {free_frontal[0]} | "
            f"{padded} | {pasted} |")


def main():
    global JOBS
    args = sys.argv[1:]
    baseline = True
    while args[:1] in (["--jobs"], ["--no-baseline"]):
        if args[0] == "--jobs":
            JOBS, args = int(args[1]), args[2:]
        else:
            baseline, args = False, args[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    marked, face_free = Path(args[0]).resolve(), Path(args[1]).resolve()
    models = ROOT / "models"
    settings = args[2:]
    if settings and ":" not in settings[0]:
        models = Path(settings.pop(0)).resolve()
    print("| setting | Caltech precision (found / counted) | frontal alone | false hits away from faces "
          "(per MP) | frontal alone | of them left / right / small / left small | face-free photos: "
          "false hits (per MP) | frontal alone | CFP padded | CFP pasted |")
    print("|---|---|---:|---|---|---|---|---:|---:|---:|")
    keep = ROOT / "build/threshold_curve" / models.name
    keep.mkdir(parents=True, exist_ok=True)
    if baseline:
        outs = measure(models, marked, face_free, keep / "as_they_are")
        print(f"| {models.name} |" + summary(outs).lstrip("|"), flush=True)
    for setting in settings:
        changes = [change.split(":") for change in setting.split(",")]
        name = ", ".join(f"{file} {float(offset):+g}" for file, offset in changes)
        tag = "_".join(f"{Path(file).stem}{float(offset):+g}" for file, offset in changes)
        with tempfile.TemporaryDirectory() as tmp:
            for f in models.glob("*.dat"):
                shutil.copy(f, tmp)
            for file, offset in changes:
                subprocess.run([str(TOOLS / "combine_models"), "--raise", offset, "-o",
                                str(Path(tmp) / file), str(models / file)], check=True,
                               stdout=subprocess.DEVNULL)
            outs = measure(tmp, marked, face_free, keep / tag)
            print(f"| {name} |" + summary(outs).lstrip("|"), flush=True)


if __name__ == "__main__":
    main()

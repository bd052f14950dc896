#!/usr/bin/env python3
"""velmar-find over batches of real photos, one process per setting and size.

    python3 bench/find/batch_bench.py [BUILD_DIR] [--count N] [--sizes 1.5,5,12]
                                      [--small-up-to MP] [--settings NAME,...]

Makes, at run time, N photos (default 20) of each size in megapixels from
the N largest distinct photos of the shared Caltech set (ImageMagick,
aspect kept, JPEG quality 92), then runs velmar-find once per setting over
each size's folder, with all jobs:

- hog: the default run (HOG bank, small faces on), the reference;
- neural: --neural, on the best kernels;
- neural-avx2: --neural with VELMAR_NEURAL_KERNELS=AVX2+FMA;
- neural-small: --neural --small, up to --small-up-to MP (default 5);
- min-face-160: --min-face 160;
- neural-min-face-160: --neural --min-face 160.

CPU (user and system of all threads), wall time, peak resident memory and
minor page faults come from wait4. Prints the load average at start and end,
OMP_WAIT_POLICY, and a Markdown table with each run's CPU as a ratio of the
hog run's on the same photos.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from versus_dlib import ROOT, measure_usage  # noqa: E402

DATA = os.path.join(os.path.dirname(ROOT), "shared/data/caltech_webfaces")
SETTINGS = {
    "hog": ([], {}),
    "neural": (["--neural"], {}),
    "neural-avx2": (["--neural"], {"VELMAR_NEURAL_KERNELS": "AVX2+FMA"}),
    "neural-small": (["--neural", "--small"], {}),
    "min-face-160": (["--min-face", "160"], {}),
    "neural-min-face-160": (["--neural", "--min-face", "160"], {}),
}


def largest_photos(count):
    root = ElementTree.parse(os.path.join(DATA, "caltech_webfaces.xml")).getroot()
    images = root.find("images").findall("image")
    images.sort(key=lambda i: -int(i.get("width")) * int(i.get("height")))
    return [os.path.join(DATA, i.get("file")) for i in images[:count]]


def make_photos(folder, sources, mp):
    os.makedirs(folder)
    for k, source in enumerate(sources):
        subprocess.run(["convert", source, "-resize", "%d@" % int(mp * 1e6), "-quality", "92",
                        os.path.join(folder, "p%02d.jpg" % k)], check=True)


def run(argv, env):
    wall, usage = measure_usage(argv, env)
    return {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime,
            "peak": usage.ru_maxrss / 1024.0, "faults": usage.ru_minflt}


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    count, sizes, small_up_to = 20, [1.5, 5, 12], 5.0
    names = list(SETTINGS)
    while args:
        a = args.pop(0)
        if a == "--count":
            count = int(args.pop(0))
        elif a == "--sizes":
            sizes = [float(s) for s in args.pop(0).split(",")]
        elif a == "--small-up-to":
            small_up_to = float(args.pop(0))
        elif a == "--settings":
            names = args.pop(0).split(",")
        else:
            build = a
    find = os.path.join(build, "app/find/velmar-find")
    models = os.path.join(ROOT, "models")
    sources = largest_photos(count)
    load_start = os.getloadavg()
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for mp in sizes:
            folder = os.path.join(scratch, "%gmp" % mp)
            make_photos(folder, sources, mp)
            hog = None
            for name in ["hog"] + [n for n in names if n != "hog"]:
                if name == "neural-small" and mp > small_up_to:
                    continue
                extra, env = SETTINGS[name]
                r = run([find, "--engine", "hog", "-q", "--csv", "--models", models, "-o", os.path.join(scratch, "out.csv"),
                         folder] + extra, env)
                hog = hog or r
                rows.append((mp, name, r, (r["user"] + r["sys"]) / (hog["user"] + hog["sys"])))
                print("%g MP %s: %.1f s CPU" % (mp, name, r["user"] + r["sys"]), file=sys.stderr)
    load_end = os.getloadavg()

    print("%d photos per size (the largest of the Caltech set, resized), one process each, all jobs; "
          "load average %.2f at start, %.2f at end; OMP_WAIT_POLICY=%s\n"
          % (count, load_start[0], load_end[0], os.environ.get("OMP_WAIT_POLICY", "(unset)")))
    print("| MP | setting | wall s | user s | sys s | sys share | CPU / hog CPU | peak MiB | minor faults |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for mp, name, r, ratio in rows:
        cpu = r["user"] + r["sys"]
        print("| %g | %s | %.1f | %.1f | %.1f | %.0f%% | %.2f | %.0f | %d |"
              % (mp, name, r["wall"], r["user"], r["sys"], 100 * r["sys"] / cpu, ratio, r["peak"], r["faults"]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""velmar-find --neural against velmar-find's default HOG run and dlib's own net.

    python3 bench/find/neural_versus.py [BUILD_DIR] [--sizes 1,2,5,12] [--runs R] [--dlib-up-to MP]

Makes, at run time, one photo per size (megapixels, default 1, 2, 5 and 12)
by resizing dlib's bald_guys.jpg with ImageMagick (4:3, JPEG quality 92), and
runs on each, interleaved run by run (R runs, default 1), one process each:

- velmar-find with default options (HOG bank, "small" on), all jobs;
- velmar-find --neural, all jobs;
- velmar-find --neural -j 1;
- dlib_net_find: dlib's net (its own CPU layers), up to --dlib-up-to MP
  (default 12).

Wall time, CPU time (user + system of all threads) and peak resident memory
come from wait4. Prints the load average at start and end, OMP_WAIT_POLICY,
the medians and the ratios of --neural's CPU to the HOG run's and to dlib's
as Markdown.
"""
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from versus_dlib import ROOT, CACHE, measure  # noqa: E402

PHOTO = os.path.join(CACHE, "src/dlib/examples/faces/bald_guys.jpg")
NET = os.path.join(CACHE, "src/dlib/dlib-models/mmod_human_face_detector.dat")


def make_photo(folder, mp):
    width = int(round((mp * 1e6 * 4 / 3) ** 0.5))
    height = int(round(width * 3 / 4))
    path = os.path.join(folder, "photo_%gmp.jpg" % mp)
    subprocess.run(["convert", PHOTO, "-resize", "%dx%d!" % (width, height), "-quality", "92", path],
                   check=True)
    return path, width, height


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    sizes, runs, dlib_up_to = [1, 2, 5, 12], 1, 12.0
    while args:
        a = args.pop(0)
        if a == "--sizes":
            sizes = [float(s) for s in args.pop(0).split(",")]
        elif a == "--runs":
            runs = int(args.pop(0))
        elif a == "--dlib-up-to":
            dlib_up_to = float(args.pop(0))
        else:
            build = a
    find = os.path.join(build, "app/find/velmar-find")
    dlib_net = os.path.join(build, "bench/dlib_net_find")
    load_start = os.getloadavg()
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        models = os.path.join(scratch, "models")
        os.mkdir(models)
        for name in os.listdir(os.path.join(ROOT, "models")):
            if name.endswith(".dat"):
                os.symlink(os.path.realpath(os.path.join(ROOT, "models", name)), os.path.join(models, name))
        if not os.path.exists(os.path.join(models, "mmod_human_face_detector.dat")):
            os.symlink(NET, os.path.join(models, "mmod_human_face_detector.dat"))
        out = os.path.join(scratch, "faces.csv")
        for mp in sizes:
            photo, w, h = make_photo(scratch, mp)
            base = [find, "--engine", "hog", "-q", "--csv", "--models", models, "-o", out]
            variants = [("hog", base + [photo]),
                        ("neural", base + ["--neural", photo]),
                        ("neural -j 1", base + ["--neural", "-j", "1", photo])]
            if mp <= dlib_up_to:
                variants.append(("dlib", [dlib_net, NET, photo]))
            figures = {name: [] for name, _ in variants}
            for _ in range(runs):
                for name, argv in variants:
                    figures[name].append(measure(argv))
            med = {name: tuple(statistics.median(f[i] for f in figs) for i in range(3))
                   for name, figs in figures.items()}
            rows.append(("%dx%d" % (w, h), mp, med))
    load_end = os.getloadavg()

    print("%d run(s) per program and photo, interleaved; medians" % runs)
    print("OMP_WAIT_POLICY=%s; load average at start %.2f %.2f %.2f, at end %.2f %.2f %.2f; %d processors"
          % (os.environ.get("OMP_WAIT_POLICY", "(unset)"), *load_start, *load_end, os.cpu_count()))
    print()
    print("| photo | MP | HOG CPU (s) | HOG wall (s) | --neural CPU (s) | --neural wall (s) "
          "| dlib's net CPU (s) | dlib's net wall (s) | --neural / HOG CPU | --neural / dlib CPU "
          "| --neural -j 1 peak (MiB) | dlib peak (MiB) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size, mp, med in rows:
        hog, neural, one = med["hog"], med["neural"], med["neural -j 1"]
        dlib = med.get("dlib")
        print("| %s | %g | %.2f | %.2f | %.2f | %.2f | %s | %s | %.2f | %s | %.0f | %s |"
              % (size, mp, hog[1], hog[0], neural[1], neural[0],
                 "%.1f" % dlib[1] if dlib else "-", "%.1f" % dlib[0] if dlib else "-",
                 neural[1] / hog[1], "%.3f" % (neural[1] / dlib[1]) if dlib else "-",
                 one[2], "%.0f" % dlib[2] if dlib else "-"))


if __name__ == "__main__":
    main()

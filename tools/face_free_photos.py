#!/usr/bin/env python3
"""Builds the face-free photo set from Debian's wallpaper packages.

Installs the packages when they are missing (as root), takes one picture per
wallpaper (of a wallpaper shipped at several sizes, the one nearest 2 MP),
reduces a picture larger than MAX_PIXELS into the work folder, drops every
picture in which dlib's CNN face model (velmar-find --neural --small) finds
a face, and writes the rest, sorted by name, as a dlib image dataset without
boxes: picture i (0-based) is held out when i % 5 == 0, as the tools'
index split does, into face_free_heldout.xml (for evaluate_faces), and the
others go to face_free_train.xml (for train_faces --negatives).

    tools/face_free_photos.py [WORK_DIR]     (default: build/face_free)

writes those two files and WORK_DIR/left_out.txt (the pictures with a face,
and why) into WORK_DIR. Run from the repository root after scripts/build.sh.
"""

import csv
import os
import re
import subprocess
import sys
from pathlib import Path

PACKAGES = ["plasma-workspace-wallpapers", "mate-backgrounds", "ukui-wallpapers",
            "lomiri-wallpapers"]
PICTURE = re.compile(r"\.(jpe?g|png)$", re.IGNORECASE)
TARGET_PIXELS = 2_100_000
MAX_PIXELS = 4_200_000


def ensure_packages():
    missing = [p for p in PACKAGES
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout != "install ok installed"]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("face_free_photos: install " + " ".join(missing) + " (needs root)")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing],
                   check=True, env=env, stdout=subprocess.DEVNULL)


def package_files(package):
    out = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True)
    return [Path(line) for line in out.stdout.splitlines()
            if PICTURE.search(line) and Path(line).is_file()]


def picture_size(path):
    out = subprocess.run(["identify", "-format", "%w %h\n", f"{path}[0]"], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


def candidates():
    """One picture per wallpaper, keyed by a name unique in the set."""
    groups = {}
    for package in PACKAGES:
        for path in package_files(package):
            parts = path.parts
            if "wallpapers" in parts and "contents" in parts:
                # Plasma: NAME/contents/images/WxH.ext, NAME/contents/images_dark/...;
                # the screenshot is a preview of the same picture.
                if path.parent.name not in ("images", "images_dark"):
                    continue
                name = parts[parts.index("contents") - 1]
                key = name + ("_dark" if path.parent.name == "images_dark" else "")
            else:
                # Elephants.jpg, Elephants_3840x2160.jpg: one picture at three sizes.
                key = re.sub(r"_\d+x\d+$", "", path.stem)
            groups.setdefault(key, []).append(path)
    picked = {}
    for key, paths in groups.items():
        sized = [(abs(w * h - TARGET_PIXELS), -(w * h), str(p), w, h)
                 for p in paths for w, h in [picture_size(p)]]
        _, _, path, w, h = min(sized)
        picked[key] = (Path(path), w, h)
    return picked


def reduced(path, w, h, key, work):
    """The picture to search and its pixel count."""
    if w * h <= MAX_PIXELS:
        return path, w * h
    scale = (TARGET_PIXELS / (w * h)) ** 0.5
    rw, rh = round(w * scale), round(h * scale)
    out = work / "reduced" / f"{key}.png"
    out.parent.mkdir(parents=True, exist_ok=True)
    if not out.exists():
        subprocess.run(["convert", f"{path}[0]", "-alpha", "remove", "-resize", f"{rw}x{rh}!",
                        str(out)], check=True)
    return out, rw * rh


def pictures_with_faces(pictures, root, work):
    find = Path(os.environ.get("VELMAR_BUILD_DIR", root / "build")) / "app/find/velmar-find"
    listing = work / "searched.txt"
    listing.write_text("".join(f"{p}\n" for p in pictures))
    result = subprocess.run([str(find), "--neural", "--small", "--csv", "--models",
                             str(root / "models"), "--files-from", str(listing)],
                            capture_output=True, text=True)
    if result.returncode not in (0, 1):
        sys.exit("face_free_photos: velmar-find failed: " + result.stderr)
    with_faces = {}
    for row in csv.reader(result.stdout.splitlines()):
        if row and row[1]:
            with_faces[row[0]] = with_faces.get(row[0], 0) + 1
    return with_faces


def write_dataset(path, pictures):
    lines = ["<?xml version='1.0' encoding='ISO-8859-1'?>", "<dataset>",
             "<name>face-free photos from Debian's wallpaper packages</name>", "<images>"]
    lines += [f"  <image file='{p}'>\n  </image>" for p in pictures]
    lines += ["</images>", "</dataset>", ""]
    path.write_text("\n".join(lines))


def main():
    root = Path(__file__).resolve().parent.parent
    work = Path(sys.argv[1] if len(sys.argv) > 1 else root / "build/face_free").resolve()
    work.mkdir(parents=True, exist_ok=True)
    ensure_packages()
    pixels_of = dict(reduced(p, w, h, key, work) for key, (p, w, h) in candidates().items())
    pictures = sorted(pixels_of, key=str)
    with_faces = pictures_with_faces(pictures, root, work)
    kept = [p for p in pictures if str(p) not in with_faces]
    (work / "left_out.txt").write_text(
        "".join(f"{p}: {n} face(s) found by the CNN face model\n" for p, n in with_faces.items()))
    held = kept[::5]
    write_dataset(work / "face_free_heldout.xml", held)
    write_dataset(work / "face_free_train.xml", [p for i, p in enumerate(kept) if i % 5])
    pixels = sum(pixels_of[p] for p in kept)
    held_pixels = sum(pixels_of[p] for p in held)
    print(f"{len(kept)} face-free pictures ({pixels / 1e6:.1f} MP), {len(held)} held out "
          f"({held_pixels / 1e6:.1f} MP); {len(with_faces)} left out: {work / 'left_out.txt'}")


if __name__ == "__main__":
    main()

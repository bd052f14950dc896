#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a user gets: the
# programs, the model files, the menu entry, the icon and the manual pages;
# the installed velmar-find and the window run from another folder, without
# being told where the models are.
#   install_test.sh BUILD_DIR SOURCE_DIR SAMPLES_DIR
set -euo pipefail
build=$1 source=$2 samples=$3
scratch=$(mktemp -d)
window=
cleanup() {
  [ -n "$window" ] && kill "$window" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/same_faces.sh"

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/velmar bin/velmar-find libexec/velmar/velmar \
            share/applications/velmar.desktop share/icons/hicolor/scalable/apps/velmar.svg \
            share/man/man1/velmar.1 share/man/man1/velmar-find.1 \
            share/velmar/models/faces_large.dat share/velmar/models/faces_left.dat \
            share/velmar/models/faces_right.dat share/velmar/models/faces_small.dat \
            share/velmar/models/faces_left_small.dat share/velmar/models/mmod_human_face_detector.dat \
            share/velmar/models/shape_predictor_5_face_landmarks.dat \
            share/velmar/models/dlib_face_recognition_resnet_model_v1.dat; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/velmar" ] && [ -x "$prefix/bin/velmar-find" ] || fail "a program is not executable"

# The same version from both programs, the window through its launcher.
find_version=$("$prefix/bin/velmar-find" --version)
window_version=$("$prefix/bin/velmar" --version)
[ "${find_version#velmar-find }" = "${window_version#velmar }" ] \
  || fail "versions differ: $find_version / $window_version"

# The installed velmar-find, run from a folder without models, finds what the
# built one finds with the checkout's models.
same_faces_as_built "$prefix/bin/velmar-find" installed
# It groups people with the installed landmark and recognition models: two
# photos of one of dlib's johns are one person.
john=$samples/../johns/John_Simm
people=$(cd "$scratch" && "$prefix/bin/velmar-find" -q --engine hog --people --csv "$john")
[ "$(cut -d, -f11 <<<"$people" | sort -u)" = "1" ] || fail "the installed --people did not group: $people"
# (read whole: grep -q would stop reading at the match, and the program,
# still writing a usage longer than its output buffer, would get SIGPIPE)
help_text=$("$prefix/bin/velmar-find" --help)
grep -q "installed" <<<"$help_text" || fail "--help does not tell where models come from"

# The manual pages format without warnings and show the options.
for page in velmar velmar-find; do
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done
MANWIDTH=80 man -P cat -l "$prefix/share/man/man1/velmar-find.1" 2>/dev/null | grep -q -- "--shard K/N" \
  || fail "the velmar-find page does not show --shard"

# The menu entry opens the image types the program reads.
desktop=$prefix/share/applications/velmar.desktop
grep -qx "MimeType=image/png;image/jpeg;image/bmp;image/x-adobe-dng;image/heic;image/heif;image/avif;image/webp;image/tiff;image/x-canon-cr2;image/x-nikon-nef;image/x-sony-arw;" "$desktop" \
  || fail "the menu entry's image types differ"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "the menu entry is not valid"
fi

# The installed window, under the test's X display, opens a photo named
# relative to the working folder and stays up with its models found.
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  "$prefix/bin/velmar" 2009_004587.jpg > window.out 2>&1 &
  window=$!
  timeout 120 xdotool search --sync --name "^Velmar Face finder" >/dev/null \
    || fail "the installed window did not open: $(cat window.out)"
  sleep 2
  kill -0 "$window" 2>/dev/null || fail "the installed window ended: $(cat window.out)"
  grep -qF "processing image $scratch/photos/2009_004587.jpg" window.out \
    || fail "the launcher did not pass the image as an absolute path: $(cat window.out)"
  if grep -q "exception" window.out; then fail "the window failed: $(cat window.out)"; fi
fi
echo "install_test: passed"

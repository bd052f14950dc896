#!/usr/bin/env bash
# Peak memory of the whole velmar-find process on one large photo with both
# options on ("small" and "very small" faces), one job (-j 1), next to dlib's
# own path on the same photo in the same run: dlib_frontal_find with the
# photo upsampled twice, as the finest level searched is.
#   bench/find/memory_peak.sh [BUILD_DIR] [MEGAPIXELS]
# Makes the photo from dlib's bald_guys.jpg enlarged to MEGAPIXELS (default
# 8) with ImageMagick, at run time; the peaks come from GNU time
# (/usr/bin/time -f %M, the process's peak resident size). Prints a Markdown
# table.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
mp="${2:-8}"
find_program="$build/app/find/velmar-find"
dlib_program="$build/bench/dlib_frontal_find"
source_photo="${VELMAR_CACHE:-/var/cache/velmar}/src/dlib/examples/faces/bald_guys.jpg"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

pixels=$(awk "BEGIN {printf \"%d\", $mp * 1000000}")
convert "$source_photo" -resize "${pixels}@" "$scratch/photo.jpg"
size=$(identify -format "%wx%h" "$scratch/photo.jpg")

echo "photo: $size; load average at start: $(cut -d' ' -f1-3 /proc/loadavg);" \
  "OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-(unset)}"
echo
echo "| program | wall (s) | CPU (s) | peak memory (MiB) | peak / dlib's |"
echo "|---|---:|---:|---:|---:|"
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$scratch/time.txt" "$@" > "$scratch/out" 2> /dev/null
  read -r wall user sys rss < "$scratch/time.txt"
  echo "$wall $(awk "BEGIN {print $user + $sys}") $(awk "BEGIN {printf \"%.0f\", $rss / 1024}")"
}
read -r d_wall d_cpu d_mib < <(measure "$dlib_program" --upsample 2 "$scratch/photo.jpg")
read -r f_wall f_cpu f_mib < <(measure "$find_program" --engine hog -q -j 1 --small --very-small \
  --models "$root/models" -o "$scratch/faces.xml" "$scratch/photo.jpg")
printf "| dlib_frontal_find --upsample 2 | %s | %s | %s | 1.00 |\n" "$d_wall" "$d_cpu" "$d_mib"
printf "| velmar-find -j 1 --small --very-small | %s | %s | %s | %.2f |\n" "$f_wall" "$f_cpu" \
  "$f_mib" "$(awk "BEGIN {print $f_mib / $d_mib}")"
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

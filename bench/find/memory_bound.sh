#!/usr/bin/env bash
# Peak memory of velmar-find when several large photos are worked on at once,
# with and without a memory budget that holds one detection at a time.
#   bench/find/memory_bound.sh [BUILD_DIR] [MEGAPIXELS] [COUNT]
# Makes COUNT (default 4) copies of dlib's bald_guys.jpg enlarged to
# MEGAPIXELS (default 8) with ImageMagick, at run time, and runs velmar-find
# (default options, CSV) over them under GNU time (/usr/bin/time) with -j 1,
# with -j COUNT and the default budget, and with -j COUNT --memory set to the
# estimate of a single photo. Prints a Markdown table.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
mp="${2:-8}"
count="${3:-4}"
program="$build/app/find/velmar-find"
photo="${VELMAR_CACHE:-/var/cache/velmar}/src/dlib/examples/faces/bald_guys.jpg"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

pixels=$(awk "BEGIN {printf \"%d\", $mp * 1000000}")
for i in $(seq "$count"); do
  # A slightly different size each, so that the photos are distinct files.
  convert "$photo" -resize "$((pixels + i * 1000))@" "$scratch/photo$i.jpg"
done
# detection_bytes with "small" faces: 17 bytes per pixel.
one_mib=$(awk "BEGIN {printf \"%d\", $pixels * 17 / 1048576 + 1}")

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-(unset)}"
echo
echo "| photos | run | wall (s) | CPU (s) | peak memory (MiB) |"
echo "|---|---|---:|---:|---:|"
run() {
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$scratch/time.txt" "$program" --engine hog -q --csv \
    --models "$root/models" -o "$scratch/out.csv" "$@" "$scratch"/photo*.jpg
  read -r wall user sys rss < "$scratch/time.txt"
  printf "| %d x %s MP | %s | %.1f | %.1f | %.0f |\n" "$count" "$mp" "$label" "$wall" \
    "$(awk "BEGIN {print $user + $sys}")" "$(awk "BEGIN {print $rss / 1024}")"
}
run "-j 1" -j 1
run "-j $count" -j "$count"
run "-j $count --memory $one_mib" -j "$count" --memory "$one_mib"
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

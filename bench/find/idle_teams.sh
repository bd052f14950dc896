#!/usr/bin/env bash
# CPU and wall time of velmar-find with one job (-j 1) against one job per
# processor (-j N), on the same batch, as it runs (its teams wait asleep
# unless told otherwise) and with the OpenMP runtime's default spinning
# (GOMP_SPINCOUNT=300000, what the runtime does when OMP_WAIT_POLICY is not
# set; velmar-find then leaves the setting alone). Not pinned: what is
# measured is what one job leaves to the other processors.
#   bench/find/idle_teams.sh [BUILD_DIR] [MEGAPIXELS] [COUNT] [RUNS]
# Makes COUNT (default 20) photos of MEGAPIXELS (default 1.5) from the
# largest photos of the shared Caltech set with ImageMagick, at run time,
# runs each setting RUNS times (default 3) in turn and prints the medians
# (GNU time: user + sys, wall) as a Markdown table.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
mp="${2:-1.5}"
count="${3:-20}"
runs="${4:-3}"
program="$build/app/find/velmar-find"
data="$(dirname "$root")/shared/data/caltech_webfaces/images"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
[ -d "$data" ] || { echo "idle_teams: no Caltech photos in $data" >&2; exit 1; }

pixels=$(awk "BEGIN {printf \"%d\", $mp * 1000000}")
mkdir "$scratch/photos"
{ ls -S "$data" || true; } | head -n "$count" > "$scratch/names"
while read -r name; do
  convert "$data/$name" -resize "${pixels}@" -quality 92 "$scratch/photos/$name"
done < "$scratch/names"
procs=$(nproc)
echo "$count photos of $mp MP; $procs processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'));" \
  "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| teams wait | jobs | CPU (s) | wall (s) | CPU / that of -j $procs |"
echo "|---|---:|---:|---:|---:|"
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for setting in asleep spinning; do
  declare -A cpu wall
  for jobs in 1 "$procs"; do
    : > "$scratch/cpu" && : > "$scratch/wall"
    for _ in $(seq "$runs"); do
      if [ "$setting" = spinning ]; then
        env GOMP_SPINCOUNT=300000 /usr/bin/time -f "%U %S %e" -o "$scratch/time" \
          "$program" --engine hog -q -j "$jobs" --models "$root/models" -o /dev/null "$scratch/photos"
      else
        env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT /usr/bin/time -f "%U %S %e" -o "$scratch/time" \
          "$program" --engine hog -q -j "$jobs" --models "$root/models" -o /dev/null "$scratch/photos"
      fi
      read -r user sys elapsed < "$scratch/time"
      awk "BEGIN {print $user + $sys}" >> "$scratch/cpu"
      echo "$elapsed" >> "$scratch/wall"
    done
    cpu[$jobs]=$(median < "$scratch/cpu")
    wall[$jobs]=$(median < "$scratch/wall")
  done
  for jobs in 1 "$procs"; do
    printf "| %s | %s | %s | %s | %.2f |\n" "$setting" "$jobs" "${cpu[$jobs]}" "${wall[$jobs]}" \
      "$(awk "BEGIN {print ${cpu[$jobs]} / ${cpu[$procs]}}")"
  done
  unset cpu wall
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

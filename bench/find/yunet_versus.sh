#!/usr/bin/env bash
# velmar-find --engine yunet against the default run (the HOG bank) on
# batches of real photos at 1.5, 5 and 12 megapixels (and 12 of one size),
# pinned to two processors (taskset -c 0,1, so one job per processor), and
# the net alone against OpenCV 4.6 DNN on one thread (bench/yunet_bench).
#   bench/find/yunet_versus.sh [BUILD_DIR] [COUNT] [RUNS] [BATCHES]
# Makes COUNT (default 20) photos of each size from the largest photos of
# the shared Caltech set with ImageMagick, runs each engine RUNS times
# (default 3, the engines taking turns) and prints the means of user, sys
# and wall time and the median peak (bench/find/rusage.py) as a Markdown
# table, with the processor, OMP_WAIT_POLICY and the load average. Means,
# as a kernel that accounts CPU time by its timer ticks (4 ms at 250 Hz)
# splits a run's time between user and sys by the ticks that fell in each:
# a short run's sys varies by tens of percent from run to run, its mean
# does not. BATCHES (default "1.5 5 12 12one")
# picks the batches: 12one is 12 MP of one size. On a processor with
# AVX-512, the net alone is timed again with OpenCV kept to its AVX2 code.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
count="${2:-20}"
runs="${3:-3}"
program="$build/app/find/velmar-find"
data="$(dirname "$root")/shared/data/caltech_webfaces/images"
model="$root/models/face_detection_yunet_2023mar.onnx"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
[ -d "$data" ] || { echo "yunet_versus: no Caltech photos in $data" >&2; exit 1; }
[ -f "$model" ] || { echo "yunet_versus: no $model (scripts/setup.sh places it)" >&2; exit 1; }

{ ls -S "$data" || true; } | head -n "$count" > "$scratch/names"
# 1.5, 5 and 12 MP keep each photo's sides (sizes differ from photo to
# photo); "12 one size" crops them all to 4000x3000, as one camera's.
batches=()
for b in ${4:-1.5 5 12 12one}; do
  if [ "$b" = 12one ]; then batches+=("12 one size"); else batches+=("$b"); fi
done
for mp in "${batches[@]}"; do
  mkdir "$scratch/$mp"
  pixels=$(awk "BEGIN {printf \"%d\", ${mp%% *} * 1000000}")
  while read -r name; do
    if [ "$mp" = "12 one size" ]; then
      convert "$data/$name" -resize '4000x3000^' -gravity center -extent 4000x3000 -quality 92 "$scratch/$mp/$name"
    else
      convert "$data/$name" -resize "${pixels}@" -quality 92 "$scratch/$mp/$name"
    fi
  done < "$scratch/names"
done

echo "$count photos a batch; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), pinned to" \
  "processors 0 and 1; OMP_WAIT_POLICY ${OMP_WAIT_POLICY:-unset}; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| photos | engine | user (s) | sys (s) | CPU / the HOG run's | sys share | wall (s) | peak (MiB) |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
mean() { awk '{s += $1} END {printf "%.6f\n", s / NR}'; }
for mp in "${batches[@]}"; do
  declare -A user sys wall peak
  for engine in hog yunet; do : > "$scratch/times.$engine"; done
  for _ in $(seq "$runs"); do
    for engine in hog yunet; do
      taskset -c 0,1 python3 "$root/bench/find/rusage.py" "$scratch/time" \
        "$program" -q --engine "$engine" --models "$root/models" -o /dev/null "$scratch/$mp"
      cat "$scratch/time" >> "$scratch/times.$engine"
    done
  done
  for engine in hog yunet; do
    user[$engine]=$(cut -d' ' -f1 "$scratch/times.$engine" | mean)
    sys[$engine]=$(cut -d' ' -f2 "$scratch/times.$engine" | mean)
    wall[$engine]=$(cut -d' ' -f3 "$scratch/times.$engine" | mean)
    peak[$engine]=$(cut -d' ' -f4 "$scratch/times.$engine" | median)
  done
  label="$mp MP"
  [ "$mp" = "12 one size" ] && label="12 MP, one size"
  for engine in hog yunet; do
    awk -v mp="$label" -v e="$engine" -v u="${user[$engine]}" -v s="${sys[$engine]}" -v w="${wall[$engine]}" \
        -v p="${peak[$engine]}" -v hu="${user[hog]}" -v hs="${sys[hog]}" \
        'BEGIN {printf "| %s | %s | %.2f | %.3f | %.3f | %.1f%% | %.2f | %.0f |\n", mp, e, u, s, (u + s) / (hu + hs), 100 * s / (u + s), w, p / 1024}'
  done
done
echo
echo "The net alone, the photos at their own scale (10 of 1.5 MP), one thread each:"
echo
taskset -c 0 "$build/bench/yunet_bench" "$model" "$scratch/1.5" 10 1
# On a processor with AVX-512, the same with OpenCV kept to its AVX2 code
# (its dispatch takes OPENCV_CPU_DISABLE), so that the AVX2+FMA row stands
# as it would on a processor without AVX-512.
if grep -q -w avx512f /proc/cpuinfo; then
  echo
  echo "The same, OpenCV without its AVX-512 code (OPENCV_CPU_DISABLE), as on a processor with AVX2 alone:"
  echo
  OPENCV_CPU_DISABLE=AVX512F,AVX512-SKX,AVX512BW,AVX512CD,AVX512DQ,AVX512VL \
    taskset -c 0 "$build/bench/yunet_bench" "$model" "$scratch/1.5" 10 1 | sed -n '1,7p'
fi

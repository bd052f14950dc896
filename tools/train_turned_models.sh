#!/usr/bin/env bash
# Trains the turned-face model files from the CFP set (training subjects only)
# and writes models/faces_left.dat, models/faces_right.dat and
# models/faces_left_small.dat. Every face is trained pasted into a Caltech
# training photo (--composite-into), so no filter learns the crop's edge, and
# once more in its own photo padded by reflection (--pad-also), so that it
# also meets the face beside a border that is not the crop's edge. Each
# file packs two filters (full profile, three-quarter), each cut to the
# singular values of at least SVD_THRESHOLD times its largest, with their
# thresholds lowered (RAISE_LEFT, RAISE_RIGHT) so that the pipeline's
# confidence gate keeps the hits the filters were trained to report; faces_left_small.dat, run on the
# photo upsampled once, keeps its thresholds (SMALL_RAISE).
# Run from the repository root after scripts/build.sh. Training is
# deterministic for a given thread count.
#   tools/train_turned_models.sh [WORK_DIR]      (default: build/turned)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build/turned}"
bin="${VELMAR_BUILD_DIR:-$root/build}/tools"
cfp="$root/../shared/data/cfp_turned"
caltech="$root/../shared/data/caltech_webfaces/caltech_webfaces.xml"
RAISE_LEFT=-0.5
RAISE_RIGHT=-0.40
SMALL_RAISE=0
SVD_THRESHOLD=0.6
mkdir -p "$work"

common=(--split train --split-table "$cfp/turned_faces_metadata.csv" --split-column cfp_split
        --only-with-faces --flip --min-side 80 --window 80 -C 5 --eps 0.05
        --background "$caltech" --background-every 10 --threads 2 --composite-into "$caltech"
        --pad-also 60)
for label in profile_left left profile_right right; do
  echo "training $label"
  "$bin/train_faces" "$cfp/turned_faces.xml" -o "$work/$label.dat" --label "$label" "${common[@]}" \
    > "$work/$label.log"
  tail -n 1 "$work/$label.log"
done

cut=(--svd-threshold "$SVD_THRESHOLD")
"$bin/combine_models" --raise "$RAISE_LEFT" "${cut[@]}" -o "$root/models/faces_left.dat" "$work/profile_left.dat" "$work/left.dat"
"$bin/combine_models" --raise "$RAISE_RIGHT" "${cut[@]}" -o "$root/models/faces_right.dat" "$work/profile_right.dat" "$work/right.dat"
"$bin/combine_models" --raise "$SMALL_RAISE" "${cut[@]}" -o "$root/models/faces_left_small.dat" "$work/profile_left.dat" "$work/left.dat"

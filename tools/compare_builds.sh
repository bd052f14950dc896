#!/usr/bin/env bash
# Runs two builds of velmar-find with the same options over the same photos
# and compares everything each run leaves byte for byte: the dataset in
# each format, standard output and error, the exit status, crops, the
# contact sheet, XMP sidecars and --update of an output the first build
# wrote. Prints each run that differs and a count.
#   tools/compare_builds.sh OLD_PROGRAM NEW_PROGRAM MODELS_DIR DLIB_EXAMPLES_DIR
# (DLIB_EXAMPLES_DIR holds faces/ and johns/, as dlib's source package does.)
set -u
[ $# -eq 4 ] || { sed -n 2,9p "$0" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2") models=$(realpath "$3")
photos=$4/faces
johns=$4/johns
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
same=0; differ=0
compare() {  # NAME OPTIONS...
  local name=$1; shift
  for side in old new; do
    local dir="$work/$name.$side"; mkdir -p "$dir"
    local prog=$old; [ $side = new ] && prog=$new
    (cd "$dir" && "$prog" --models "$models" "$@" > stdout 2> stderr; echo $? > status)
  done
  # The progress's last line ends with the run's elapsed time.
  for side in old new; do sed -i -E 's/(skipped), [0-9]+:[0-9]+$/\1, TIME/' "$work/$name.$side/stderr"; done
  if diff -r -q "$work/$name.old" "$work/$name.new" > /dev/null; then same=$((same+1)); else differ=$((differ+1)); echo "DIFFER: $name"; diff -r "$work/$name.old" "$work/$name.new" | head -5; fi
}
for fmt in xml csv jsonl; do
  for j in 1 4; do
    compare "yunet-$fmt-$j" --format $fmt -j $j "$photos"
    compare "hog-$fmt-$j" --engine hog --format $fmt -j $j "$photos"
    compare "neural-$fmt-$j" --neural --format $fmt -j $j "$photos"
    compare "hogvs-$fmt-$j" --engine hog --very-small --format $fmt -j $j "$photos"
    compare "minface-$fmt-$j" --min-face 160 --format $fmt -j $j "$photos"
    compare "upright-$fmt-$j" --upright --format $fmt -j $j "$photos"
    compare "people-$fmt-$j" --people --format $fmt -j $j "$johns"
    compare "peoplehog-$fmt-$j" --engine hog --people --format $fmt -j $j -o out "$johns"
  done
  compare "file-$fmt" --format $fmt -o "out.$fmt" "$photos"
  compare "crops-$fmt" --format $fmt --crops crops --crop-size 64 -o out "$photos"
  compare "sheet-$fmt" --engine hog --format $fmt --html sheet -o out "$photos"
  compare "shard-$fmt" --engine hog --format $fmt --shard 1/3 "$photos"
done
compare "usage-error" --jobs 0 x
compare "help" --help
compare "no-path"
compare "bad-engine" --engine foo x
compare "merge-conflict" --merge --csv a.xml
compare "missing" --engine hog nothing-here.jpg
# xmp sidecars: copies of the photos in each side's folder
for side in old new; do mkdir -p "$work/xmp.$side/p"; cp -p "$photos"/*.jpg "$work/xmp.$side/p/"; done
for side in old new; do prog=$old; [ $side = new ] && prog=$new; (cd "$work/xmp.$side" && "$prog" --models "$models" --xmp -o out p > stdout 2> stderr; echo $? > status); done
if diff -r -q "$work/xmp.old" "$work/xmp.new" > /dev/null; then same=$((same+1)); else differ=$((differ+1)); echo "DIFFER: xmp"; fi
# --update of an output the old build wrote, by each build
for fmt in xml csv jsonl; do
  for side in old new; do
    d="$work/update-$fmt.$side"; mkdir -p "$d"; cp -p "$photos"/*.jpg "$d/"
    (cd "$d" && "$old" --models "$models" --engine hog --format $fmt -o out.$fmt . 2>/dev/null; touch -d '2001-01-01' "$(ls *.jpg | head -1)"; \
      prog=$old; [ $side = new ] && prog=$new; "$prog" --models "$models" --engine hog --update out.$fmt . > stdout 2> stderr; echo $? > status)
  done
  if diff -r -q "$work/update-$fmt.old" "$work/update-$fmt.new" > /dev/null; then same=$((same+1)); else differ=$((differ+1)); echo "DIFFER: update-$fmt"; diff -r "$work/update-$fmt.old" "$work/update-$fmt.new" | head -5; fi
done
echo "same: $same, differ: $differ"
[ "$differ" -eq 0 ]

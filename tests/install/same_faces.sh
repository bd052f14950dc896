# Sourced by the install and package tests (which define build, source,
# samples, scratch and fail).
#   same_faces_as_built PROGRAM WHAT
# runs PROGRAM (an installed or unpacked velmar-find) from a folder without
# models on a sample photo, with each engine whose model the checkout holds,
# and fails unless it finds faces, and the same ones as the built velmar-find
# with the checkout's models. WHAT names PROGRAM in
# the messages. Leaves the working folder at $scratch/photos, which holds the
# photo.
same_faces_as_built() {
  local program=$1 what=$2
  mkdir "$scratch/photos"
  cp "$samples/2009_004587.jpg" "$scratch/photos/"
  cd "$scratch/photos"
  local engines="--engine=hog"
  # The default engine, YuNet, where set-up had its model to install.
  [ -f "$source/models/face_detection_yunet_2023mar.onnx" ] && engines="$engines --engine=yunet"
  for engine in $engines; do
    "$program" -q --no-small "$engine" 2009_004587.jpg > found.xml || fail "the $what velmar-find $engine failed"
    "$build/app/find/velmar-find" -q --no-small "$engine" --models "$source/models" 2009_004587.jpg > built.xml
    grep -q "<box" found.xml || fail "the $what velmar-find $engine found no face"
    cmp -s found.xml built.xml || fail "the $what velmar-find $engine finds other faces"
  done
}

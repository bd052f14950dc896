#!/usr/bin/env bash
# Puts the YuNet face detector's weights (velmar-find's default engine) into
# a models folder, checked by their sha256, from the first source that has
# them:
#   scripts/place_yunet.sh MODELS_DIR [FOLDER ...]
#   - each FOLDER holding face_detection_yunet_2023mar.onnx (and its LICENSE);
#   - the model hub, when VELMAR_MODEL_HUB gives its address (scheme and host,
#     e.g. https://hub.example), unless VELMAR_OFFLINE=1: the file of the
#     opencv/face_detection_yunet repository, fetched with a short time-out and
#     a size bound; the sha256 below pins what is taken;
#   - else it says that the YuNet engine is unavailable.
# A file that is not the expected one is never put in place. Exits 0 in every
# case but a wrong call: set-up goes on without the model.
set -euo pipefail

YUNET_FILE="face_detection_yunet_2023mar.onnx"
YUNET_SHA256="8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4"
YUNET_BYTES=232589
YUNET_REPOSITORY="opencv/face_detection_yunet"
YUNET_REVISION="main"

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: scripts/place_yunet.sh MODELS_DIR [FOLDER ...]" >&2
  exit 2
fi
models_dir=$1
shift
target="$models_dir/$YUNET_FILE"

yunet_ok() { [ -f "$1" ] && [ "$(sha256sum < "$1" | cut -d' ' -f1)" = "$YUNET_SHA256" ]; }

# ensures: FILE is in place as the model when it is the expected one, else
#          is removed; true when placed.
place() {
  local file=$1 from=$2
  if yunet_ok "$file"; then
    chmod 0644 "$file"
    mv -f "$file" "$target"
    echo "setup: the YuNet model placed in $models_dir from $from"
    return 0
  fi
  rm -f "$file"
  echo "setup: warning: $from: not the expected $YUNET_FILE (sha256); not used" >&2
  return 1
}

yunet_ok "$target" && exit 0
if [ -e "$target" ]; then
  echo "setup: warning: $target is not the expected file (sha256); removed" >&2
  rm -f "$target"
fi

for dir in "$@"; do
  [ -n "$dir" ] && [ -f "$dir/$YUNET_FILE" ] || continue
  cp "$dir/$YUNET_FILE" "$target.part"
  if place "$target.part" "$dir"; then
    [ -f "$dir/LICENSE" ] && install -m 0644 "$dir/LICENSE" "$models_dir/yunet-LICENSE"
    exit 0
  fi
done

if [ "${VELMAR_OFFLINE:-0}" = 1 ]; then
  echo "setup: offline (VELMAR_OFFLINE=1): the YuNet model is not fetched"
elif [ -n "${VELMAR_MODEL_HUB:-}" ]; then
  hub=${VELMAR_MODEL_HUB%/}
  url="$hub/$YUNET_REPOSITORY/resolve/$YUNET_REVISION/$YUNET_FILE"
  echo "setup: fetching the YuNet model from $url"
  # http and https only, redirects included; a bound on time and size.
  if curl --fail --silent --show-error --location --proto '=http,https' --proto-redir '=https' \
          --connect-timeout 10 --max-time 120 --max-filesize $((YUNET_BYTES * 2)) \
          --output "$target.part" "$url"; then
    place "$target.part" "$url" && exit 0
  else
    rm -f "$target.part"
    echo "setup: warning: the YuNet model could not be fetched from $url" >&2
  fi
fi

echo "setup: the YuNet model is not available (set VELMAR_YUNET_DIR to a folder holding $YUNET_FILE," \
     "or VELMAR_MODEL_HUB to the model hub's address); the YuNet engine, velmar-find's default," \
     "is unavailable (velmar-find --engine hog still works), and its tests skip"
exit 0

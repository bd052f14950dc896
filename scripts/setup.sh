#!/usr/bin/env bash
# Prepares this machine for building and testing: Debian packages, dlib built
# from Debian's source package (with GUI, PNG and JPEG), and dlib's sample data.
# Idempotent; runs as root. Everything that is built or unpacked lives in a cache
# outside the checkout (VELMAR_CACHE, default /var/cache/velmar), keyed by the
# dlib version, so a second run takes seconds.
set -euo pipefail

CACHE="${VELMAR_CACHE:-/var/cache/velmar}"
DLIB_VERSION="19.24"
# The build of dlib: raised whenever its settings change, so that a cache
# built with other settings is not taken for it.
DLIB_BUILD="2"
DLIB_PREFIX="$CACHE/dlib-$DLIB_VERSION-$DLIB_BUILD"
DLIB_SRC="$CACHE/src"
STEP="start"

fail() { echo "setup: FAILED at step: $STEP" >&2; }
trap fail ERR
step() { STEP="$1"; echo "setup: $1"; }

[ "$(id -u)" = 0 ] || { echo "setup: must run as root (installs packages)" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(g++ make cmake pkg-config dpkg-dev libgomp1 libx11-dev libxext-dev libsm-dev libice-dev
          libpng-dev libjpeg-dev libexif-dev libheif-dev libwebp-dev libtiff-dev libraw-dev
          libheif-examples webp libtiff-tools libraw-bin parallel libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick
          x11-utils xz-utils bzip2 desktop-file-utils python3 python3-yaml strace chromium
          libexiv2-dev libimage-exiftool-perl libopencv-dnn-dev)

step "installing missing Debian packages"
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$CACHE"

if [ ! -f "$DLIB_SRC/.complete" ]; then
  step "adding the deb-src twin of the apt sources"
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        > /etc/apt/sources.list.d/debian-src.sources
    elif [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/debian-src.list
    else
      echo "setup: no apt sources file to derive a deb-src entry from" >&2; false
    fi
  fi
  apt-get update -qq

  step "fetching dlib's Debian source package"
  rm -rf "$DLIB_SRC"; mkdir -p "$DLIB_SRC"
  (cd "$DLIB_SRC" && apt-get source -qq "dlib=$DLIB_VERSION*" >/dev/null 2>&1 || apt-get source -qq dlib >/dev/null)
  tree=$(find "$DLIB_SRC" -maxdepth 1 -type d -name 'dlib-*' | head -n1)
  [ -n "$tree" ] && [ -d "$tree/dlib" ] || { echo "setup: dlib source tree not found" >&2; false; }
  ln -sfn "$tree" "$DLIB_SRC/dlib"
  grep -q "set(CPACK_PACKAGE_VERSION_MINOR \"24\")" "$tree/dlib/CMakeLists.txt" \
    || echo "setup: warning: dlib source is not $DLIB_VERSION" >&2

  [ -f "$tree/dlib-models/mmod_human_face_detector.dat" ] \
    || echo "setup: warning: dlib's models component is missing from the source package" >&2
  touch "$DLIB_SRC/.complete"
  rm -f "$DLIB_PREFIX/.complete"
fi

if [ ! -f "$DLIB_PREFIX/.complete" ]; then
  # dlib's failed checks (DLIB_CASSERT) throw dlib::fatal_error, and dlib ends
  # the process at the second one. A damaged model file trips them while it
  # is read; with DLIB_NO_ABORT_ON_2ND_FATAL_ERROR (here and in the project's
  # own code, see CMakeLists.txt) each is an exception the reader turns into
  # a refusal, however often.
  step "building dlib $DLIB_VERSION with GUI, PNG and JPEG"
  rm -rf "$CACHE/dlib-build" "$DLIB_PREFIX"
  cmake -S "$DLIB_SRC/dlib/dlib" -B "$CACHE/dlib-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$DLIB_PREFIX" -DBUILD_SHARED_LIBS=OFF -DSOVERSION="$DLIB_VERSION" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DDLIB_NO_GUI_SUPPORT=OFF -DDLIB_PNG_SUPPORT=ON -DDLIB_JPEG_SUPPORT=ON -DDLIB_GIF_SUPPORT=OFF \
    -DDLIB_USE_BLAS=OFF -DDLIB_USE_LAPACK=OFF -DDLIB_USE_CUDA=OFF -DDLIB_WEBP_SUPPORT=OFF \
    -DUSE_AVX_INSTRUCTIONS=OFF -DCMAKE_CXX_FLAGS="-DDLIB_NO_ABORT_ON_2ND_FATAL_ERROR" >/dev/null
  cmake --build "$CACHE/dlib-build" -j "$(nproc)" >/dev/null
  cmake --install "$CACHE/dlib-build" >/dev/null
  grep -q '^#define DLIB_NO_GUI_SUPPORT' "$DLIB_PREFIX/include/dlib/config.h" \
    && { echo "setup: dlib was built without GUI support" >&2; false; }
  rm -rf "$CACHE/dlib-build"
  touch "$DLIB_PREFIX/.complete"
fi

# dlib's CNN face model (velmar-find --neural), its 5-point landmarks and its
# face recognition net (velmar-find --people) beside our model files, linked
# from the source package; git ignores the links.
models_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/models"
for model in mmod_human_face_detector.dat shape_predictor_5_face_landmarks.dat \
             dlib_face_recognition_resnet_model_v1.dat; do
  if [ -f "$DLIB_SRC/dlib/dlib-models/$model" ]; then
    ln -sfn "$DLIB_SRC/dlib/dlib-models/$model" "$models_dir/$model"
  else
    echo "setup: warning: $DLIB_SRC/dlib/dlib-models/$model is missing" >&2
  fi
done

# The YuNet face detector's weights (velmar-find's default engine) into
# models/, checked by their sha256: from the folder VELMAR_YUNET_DIR names,
# else ../shared/models/yunet beside the checkout, else the model hub
# (VELMAR_MODEL_HUB, unless VELMAR_OFFLINE=1). Without them the YuNet engine
# is unavailable and its tests skip.
bash "$(dirname "${BASH_SOURCE[0]}")/place_yunet.sh" "$models_dir" "${VELMAR_YUNET_DIR:-}" \
     "$(dirname "$models_dir")/../shared/models/yunet"

echo "setup: ready (dlib in $DLIB_PREFIX, samples in $DLIB_SRC/dlib/examples and $DLIB_SRC/dlib/dlib-models)"

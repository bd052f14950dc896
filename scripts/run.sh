#!/usr/bin/env bash
# Installs what is missing, builds, and opens the face finder on IMAGE (default:
# a sample photo from dlib's source package). The program runs from models/,
# where it finds its five model files by bare name.
#   scripts/run.sh [IMAGE]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
cache="${VELMAR_CACHE:-/var/cache/velmar}"
image="${1:-$cache/src/dlib/examples/faces/2008_002470.jpg}"
[ -e "$image" ] && image="$(realpath "$image")"
cd "$root/models"
exec "${VELMAR_BUILD_DIR:-$root/build}/app/velmar" "$image"

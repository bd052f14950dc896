#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh, checks its control data
# and contents, unpacks it into a scratch root and runs the unpacked
# velmar-find there on a sample photo from another folder. Every shared
# library the programs need must come from a package the .deb depends on.
#   package_test.sh BUILD_DIR SOURCE_DIR SAMPLES_DIR
set -euo pipefail
build=$1 source=$2 samples=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/same_faces.sh"

# A fresh clone has built none of what the package holds: the script must
# build each file the package installs, the manual page made from the manual
# among them.
rm -f "$build/packaging/velmar-find.1"
deb=$(VELMAR_SKIP_SETUP=1 VELMAR_BUILD_DIR="$build" bash "$source/scripts/package.sh" "$scratch/out")
[ -f "$deb" ] || fail "no package built"
case $(basename "$deb") in velmar_*_*.deb) ;; *) fail "unexpected package name $deb" ;; esac

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmar ] || fail "package name $(field Package)"
version=$("$build/app/find/velmar-find" --version)
[ "$(field Version)" = "${version#velmar-find }" ] || fail "package version $(field Version), program $version"
depends=$(field Depends)
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb cannot read the control data"
# The description says what the manual says the programs read and write.
for said in "Photos it reads: " "What it writes: "; do
  line=$(grep "^$said" "$source/docs/velmar-find.md") || fail "the manual has no line \"$said\""
  field Description | tr '\n' ' ' | sed 's/  */ /g' | grep -qF "$line" || fail "the description lacks: $line"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/velmar ./usr/bin/velmar-find ./usr/libexec/velmar/velmar \
            ./usr/share/velmar/models/faces_large.dat ./usr/share/velmar/models/mmod_human_face_detector.dat \
            ./usr/share/velmar/models/shape_predictor_5_face_landmarks.dat \
            ./usr/share/velmar/models/dlib_face_recognition_resnet_model_v1.dat \
            ./usr/share/applications/velmar.desktop \
            ./usr/share/icons/hicolor/scalable/apps/velmar.svg \
            ./usr/share/man/man1/velmar.1 ./usr/share/man/man1/velmar-find.1; do
  grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done

root=$scratch/root
dpkg -x "$deb" "$root"

# Each library the unpacked programs need directly belongs to a declared
# dependency (the libraries those load come with the dependencies).
declared=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for program in "$root/usr/bin/velmar-find" "$root/usr/libexec/velmar/velmar"; do
  resolved=$(ldd "$program")
  for needed in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    library=$(awk -v name="$needed" '$1 == name && $3 ~ /^\// {print $3}' <<<"$resolved")
    [ -n "$library" ] || fail "$(basename "$program") needs $needed, which is not found"
    owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "/usr$library" 2>/dev/null \
            || dpkg -S "$(realpath "$library")" 2>/dev/null || true)
    owner=${owner%%:*}
    [ -n "$owner" ] || fail "no package owns $library"
    grep -qxF "$owner" <<<"$declared" \
      || fail "$(basename "$program") needs $library from $owner, which is not in Depends: $depends"
  done
done

same_faces_as_built "$root/usr/bin/velmar-find" unpacked
[ "$("$root/usr/bin/velmar" --version)" = "velmar ${version#velmar-find }" ] \
  || fail "the unpacked window's launcher does not run it"
echo "package_test: passed ($(basename "$deb"))"

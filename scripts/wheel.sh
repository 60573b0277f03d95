#!/usr/bin/env bash
# `make wheel`: a manylinux wheel that carries its libraries. `pip wheel .`
# builds the extension against the system's GSL, libconfig and FFTW; auditwheel
# copies those libraries (and GSL's CBLAS) into the wheel and points the
# extension and the program at the copies. The copies' licences go into the
# wheel's dist-info/licenses: GSL is GPL-3 (and FFTW GPL-2 or later), so the
# wheel as distributed is under the GPL-3 too, and must carry its text.
#
#   scripts/wheel.sh PYTHON OUTDIR    (PYTHON with pip, auditwheel, patchelf and wheel)
set -euo pipefail
py=$1
out=$2
cd "$(dirname "$0")/.."
bin=$(cd "$(dirname "$py")" && pwd)
raw=build-wheel/raw
rm -rf "$raw" "$out"
mkdir -p "$raw" "$out"

log=$raw/log.txt
# The build shares build-wheel/ with `make python`'s, so it compiles only what changed.
"$py" -m pip wheel -q --disable-pip-version-check --no-deps -w "$raw" . >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
# auditwheel finds patchelf on PATH.
PATH="$bin:$PATH" "$py" -m auditwheel repair -w "$raw/repaired" "$raw"/quorvelins-*.whl >"$log" 2>&1 || {
  cat "$log" >&2
  exit 1
}
whl=$(ls "$raw"/repaired/quorvelins-*manylinux*.whl)

# The licences of the libraries the repair copied in, from their Debian
# packages: each package's copyright file and the full licence texts it names.
unpacked=$raw/unpacked
"$py" -m wheel unpack -d "$unpacked" "$whl" >/dev/null
root=$(ls -d "$unpacked"/quorvelins-*)
licenses=$(ls -d "$root"/quorvelins-*.dist-info)/licenses
mkdir -p "$licenses"
# The extension as built, linked to the system's libraries: the build
# directory is named by the raw wheel's tag.
tag=$(basename "$(ls "$raw"/quorvelins-*.whl)" .whl | cut -d- -f3-)
ext=$(ls build-wheel/"$tag"/EOBRun_module*.so)
{
  echo "This wheel carries copies of these libraries, each under its own licence:"
  echo
} >"$licenses/BUNDLED-LIBRARIES.txt"
for bundled in "$root"/quorvelins.libs/*.so*; do
  # libgsl-5d02bd0b.so.27.0.0 is a copy of libgsl.so.27.0.0.
  name=$(basename "$bundled" | sed -E 's/-[0-9a-f]{8}(\.so)/\1/')
  soname=$(echo "$name" | sed -E 's/(\.so\.[0-9]+).*/\1/')
  system=$(ldd "$ext" | awk -v s="$soname" '$1 == s { print $3 }')
  [ -n "$system" ] || { echo "wheel.sh: $soname is not among the extension's libraries" >&2; exit 1; }
  pkg=$(dpkg -S "$(readlink -f "$system")" | head -1 | cut -d: -f1)
  version=$(dpkg-query -W -f='${Version}' "$pkg")
  copyright=/usr/share/doc/$pkg/copyright
  [ -f "$copyright" ] || { echo "wheel.sh: $copyright is missing" >&2; exit 1; }
  cp "$copyright" "$licenses/$pkg.copyright"
  echo "  quorvelins.libs/$(basename "$bundled"): $name from the Debian package $pkg $version;" \
    "licence in $pkg.copyright (its source: apt-get source $pkg=$version)" >>"$licenses/BUNDLED-LIBRARIES.txt"
  for text in $(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*' "$copyright" | sort -u); do
    cp "$text" "$licenses/$(basename "$text")"
  done
done
[ -f "$licenses/GPL-3" ] || { echo "wheel.sh: the GPL-3 text of GSL was not found" >&2; exit 1; }
"$py" -m wheel pack -d "$out" "$root" >/dev/null
rm -rf "$unpacked"
ls -l "$out"/*.whl

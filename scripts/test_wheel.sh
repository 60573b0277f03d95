#!/usr/bin/env bash
# `make test-wheel`: the wheel as a cluster node without GSL or libconfig
# would see it. It is installed into a fresh virtual environment; then, in a
# mount namespace of their own (root only, as in CI), the system's GSL,
# libconfig and FFTW libraries are covered by empty files, so that any use of them
# fails to load. There the package must import, compute the default waveform
# and pass the Python tests.
#
#   scripts/test_wheel.sh WHEEL_DIR [PYTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
whl=$(ls "$1"/quorvelins-*manylinux*.whl)
shift
venv=$repo/build-wheel/test-venv
rm -rf "$venv"
python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check "$whl[test,plot,bilby,gwpy]" 2>&1 |
  { grep -v '^WARNING: Location' || true; }

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "test_wheel.sh: hiding the system's libraries needs root and unshare -m" >&2
  exit 1
fi
libs=$(ls /usr/lib/*-linux-gnu/libgsl*.so* /usr/lib/*-linux-gnu/libconfig*.so* /usr/lib/*-linux-gnu/libfftw3*.so* \
  /lib/*-linux-gnu/libgsl*.so* /lib/*-linux-gnu/libconfig*.so* /lib/*-linux-gnu/libfftw3*.so* /usr/local/lib/libgsl*.so* \
  /usr/local/lib/libconfig*.so* /usr/local/lib/libfftw3*.so* 2>/dev/null | sort -u || true)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/inside.sh" <<'EOF'
set -euo pipefail
venv=$1 repo=$2 libs=$3
shift 3
for f in $libs; do
  [ -L "$f" ] || mount --bind /dev/null "$f"
done
cd "$(mktemp -d)"
"$venv/bin/python" - <<'PY'
import ctypes, sys

# The system's libraries are out of reach...
for name in ("libgsl.so.27", "libgslcblas.so.0", "libconfig.so.9", "libfftw3.so.3"):
    try:
        ctypes.CDLL(name)
    except OSError:
        continue
    sys.exit(f"{name} still loads: the system's libraries are not hidden")

import numpy as np
import quorvelins as qv

# ... so the extension runs on the wheel's copies.
assert qv.__file__.startswith(sys.prefix), qv.__file__
maps = open("/proc/self/maps").read()
assert all(f"quorvelins.libs/{lib}" in maps for lib in ("libgsl", "libconfig", "libfftw3")), "the wheel's libraries are not loaded"
t, hp, hc = qv.EOBRunPy({"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0})
assert len(t) > 1000 and np.all(np.isfinite(hp)) and np.max(np.abs(hp)) > 0.1
print(f"wheel: quorvelins {qv.__version__} from {qv.__file__}: default waveform of {len(t)} samples")
PY
"$venv/bin/QuorvelinS" >/dev/null
test -s data/waveform.txt
cd "$repo"
"$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python "$@"
EOF
unshare -m bash "$work/inside.sh" "$venv" "$repo" "$libs" "$@"

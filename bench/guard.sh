#!/usr/bin/env bash
# Bitwise-equality guard: the reference runs' outputs (time, h+, hx, every
# multipole, the dynamics, and the bytes of the files they write) of this
# tree's build against those of another revision (default: main), built
# from a clean export of that revision with this tree's dump tool.
#   bash bench/guard.sh [REV]        BUILD=dir (default build), JOBS=n (default 8)
# Exit status 0 when equal (h+, hx and uniform resamplings within 4 ulp).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rev=$(git -C "$here" rev-parse "${1:-main}")
build=${BUILD:-$here/build}
jobs=${JOBS:-8}
work=${GUARD_DIR:-${TMPDIR:-/tmp}/qv_guard_$(id -u)}
mkdir -p "$work"

# The dump tool's own revision is part of the key: a changed tool redumps.
tool_rev=$(cat "$here/bench/qv_reference.cpp" "$here/bench/reference_runs.h" "$here/tests/cpp/qv_test_run.h" |
  sha1sum | cut -c1-12)
base_tool=$work/qv_reference-$rev-$tool_rev
if [ ! -x "$base_tool" ]; then
  src=$work/src-$rev
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$here" archive "$rev" | tar -x -C "$src"
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DQUORVELINS_TESTS=OFF -DQUORVELINS_BENCH=OFF >/dev/null
  cmake --build "$src/build" -j"$jobs" --target quorvelins >/dev/null
  # shellcheck disable=SC2046
  g++ -O2 -std=c++20 -I"$src/src" -I"$here/tests/cpp" "$here/bench/qv_reference.cpp" "$src/build/libquorvelins.a" \
    "$src/build/libquorvelins_core.a" $(pkg-config --libs gsl libconfig) -o "$base_tool"
  rm -rf "$src"
fi

# Both dumps are written under the same path: the files' run identity hashes
# the parameters, the output directory among them.
dumping=$work/dumping
base_dump=$work/dump2-$rev-$tool_rev
if [ ! -d "$base_dump" ]; then
  rm -rf "$dumping"
  "$base_tool" dump "$dumping" >/dev/null
  mv "$dumping" "$base_dump"
fi

cmake --build "$build" -j"$jobs" --target qv_reference >/dev/null
new_dump=$work/dump-current
rm -rf "$new_dump" "$dumping"
"$build/qv_reference" dump "$dumping" >/dev/null
mv "$dumping" "$new_dump"

status=0
"$build/qv_reference" compare "$base_dump" "$new_dump" || status=1
if diff -r -q "$base_dump/files" "$new_dump/files"; then
  echo "files: identical bytes"
else
  echo "files: DIFFERENT"
  status=1
fi
exit $status

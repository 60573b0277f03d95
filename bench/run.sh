#!/usr/bin/env bash
# Runs every benchmark of a build directory (default: build) with medians of
# 5, the reference runs last so that their table of targets ends the output.
# CALLGRIND=1 adds the instruction counts of the reference runs.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  [ "$(basename "$b")" = bench_reference ] && continue
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
if [ -x "$build/bench_reference" ]; then
  echo "== bench_reference"
  "$build/bench_reference"
fi
if [ -n "${CALLGRIND:-}" ] && command -v valgrind >/dev/null; then
  echo "== instruction counts (callgrind)"
  bash "$(dirname "$0")/callgrind.sh" "$build"
fi

#!/usr/bin/env bash
# Runs every benchmark of a build directory (default: build) with medians of 5.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
# The Python front, when the package is installed (make python).
venv="$(dirname "$0")/../.venv/bin/python"
if [ -x "$venv" ]; then
  echo "== bench_generate.py"
  "$venv" "$(dirname "$0")/bench_generate.py"
  echo "== bench_batch.py"
  "$venv" "$(dirname "$0")/bench_batch.py"
fi

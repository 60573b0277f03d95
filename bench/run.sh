#!/usr/bin/env bash
# Runs every benchmark of a build directory (default: build) with medians of
# 5, the Python front's when the package is installed (make python), the
# reference runs, and the targets against IMRPhenomXAS last.
# CALLGRIND=1 adds the instruction counts of the reference runs.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  [ "$(basename "$b")" = bench_reference ] && continue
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
  # bilby's relative-binning and multibanded likelihoods against the full one.
  echo "== bench_likelihoods.py"
  "$venv" "$(dirname "$0")/bench_likelihoods.py"
  # The reduced model beside IMRPhenomXAS (needs its data: quorvelins-rom build; ripplegw and jax for the peer).
  echo "== bench_rom.py"
  "$venv" "$(dirname "$0")/bench_rom.py"
  echo "== bench_bank_storage.py"
  "$venv" "$(dirname "$0")/bench_bank_storage.py"
fi
if [ -x "$build/bench_reference" ]; then
  echo "== bench_reference"
  "$build/bench_reference"
fi
# The speed targets against IMRPhenomXAS, when ripplegw is installed (make bench).
if [ -x "$venv" ] && "$venv" -c "import ripplegw, jax" 2>/dev/null; then
  echo "== bench_targets.py (the reference runs' targets: bench_reference above)"
  "$venv" "$(dirname "$0")/bench_targets.py"
fi
if [ -n "${CALLGRIND:-}" ] && command -v valgrind >/dev/null; then
  echo "== instruction counts (callgrind)"
  bash "$(dirname "$0")/callgrind.sh" "$build"
fi

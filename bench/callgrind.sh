#!/usr/bin/env bash
# Instruction counts of one EOBRun per reference run (callgrind, inclusive of
# everything EOBRun calls), insensitive to the load of a shared machine.
#   bash bench/callgrind.sh [BUILD] [RUN...]    (default: build, the five reference runs)
#   TOP=n  also lists the n most expensive functions of each run (self cost)
set -euo pipefail
build=${1:-build}
shift || true
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(G1 G2 G2_22 G3 G3_file)
tool=$build/qv_reference
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-10s %16s\n' run instructions
for r in "${runs[@]}"; do
  valgrind --tool=callgrind --toggle-collect='EOBRun*' --callgrind-out-file="$out/$r.cg" "$tool" run "$r" \
    >"$out/$r.log" 2>&1
  ir=$(grep -E '^summary:|^totals:' "$out/$r.cg" | head -1 | awk '{print $2}')
  printf '%-10s %16s\n' "$r" "$(printf "%'d" "$ir")"
  if [ -n "${TOP:-}" ]; then
    callgrind_annotate "$out/$r.cg" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n "2,$((TOP + 1))p" | cut -c1-150
  fi
done

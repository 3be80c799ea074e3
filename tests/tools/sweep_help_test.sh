#!/usr/bin/env bash
# `scripts/sweep --help` shows its usage at once: run from a copy of the script whose setup and
# build steps fail loudly, it prints the usage, runs neither and exits 0.
#   sweep_help_test.sh SOURCE_ROOT
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$1/scripts/sweep" "$work/scripts/sweep"
for step in setup build; do
  printf '#!/bin/sh\necho "scripts/%s ran" >&2\nexit 9\n' "$step" >"$work/scripts/$step"
  chmod +x "$work/scripts/$step"
done
for word in --help -h; do
  out=$("$work/scripts/sweep" --cores 2 "$word" 2>&1) || { echo "sweep $word failed: $out"; exit 1; }
  grep -q '^  scripts/sweep \[--cores N\]' <<<"$out" || { echo "no usage line: $out"; exit 1; }
  if grep -q ' ran$' <<<"$out"; then echo "a step ran before the usage: $out"; exit 1; fi
done
echo "1 passed, 0 failed"

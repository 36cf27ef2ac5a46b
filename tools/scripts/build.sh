#!/usr/bin/env bash
# Configures and builds the given presets (default: linux and windows).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
presets=("$@")
((${#presets[@]})) || presets=(linux windows)
for p in "${presets[@]}"; do
  say "building $p"
  cmake --preset "$p" -S "$ROOT" >/dev/null
  cmake --build "$ROOT/build/$p" -j"$JOBS"
done

#!/usr/bin/env bash
# Builds the Linux targets and shows what each binary offers.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$ROOT/tools/scripts/setup.sh"
bash "$ROOT/tools/scripts/build.sh" linux
"$ROOT/build/linux/lumesdale" -h || true
if [[ -x "$ROOT/build/linux/tools/relay/tellvane-relay" ]]; then
  "$ROOT/build/linux/tools/relay/tellvane-relay" -h || true
fi

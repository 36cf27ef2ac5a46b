#!/usr/bin/env bash
# Dependencies run one way. For each library folder, the folders its files
# may include from (besides its own); a quoted include of any other of
# ours is against the grain. Prints "ok"/"not ok" per folder with the
# offending lines; exits non-zero when any include goes the wrong way.
#   include_check.sh [ROOT]   the checkout to look at (default: this one)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
root="${1:-$ROOT}"

# A file or an included header belongs to the longest folder of this table
# that holds it: src/platform/win/*.cc is platform, src/agent/screen/*.h is
# agent/screen. The top of agent holds the record of the parts' state and
# takes their types; run, at the very top, puts it all together.
folders=(base wire secure update platform
         agent agent/session agent/screen agent/exchange agent/panel agent/machine agent/install agent/update agent/service agent/run
         tools)
declare -A may=(
  [base]=""
  [wire]="base"
  [secure]="base"
  [update]="secure wire base"
  [platform]="base"
  [agent]="agent/session agent/screen agent/exchange agent/machine platform secure wire base"
  [agent/screen]="agent platform secure wire base"
  [agent/exchange]="agent platform secure wire base"
  [agent/machine]="agent platform secure wire base"
  [agent/session]="agent agent/screen agent/exchange agent/machine platform secure wire base"
  [agent/install]="agent agent/machine platform secure wire base"
  # The installed copy's update cycle swaps the installed executable and
  # stops and starts the service through the installer's steps.
  [agent/update]="agent agent/install agent/machine update platform secure wire base"
  # The service runs the installer's recovery, registration and folder
  # steps at every start, and hosts the update cycle.
  [agent/service]="agent agent/install agent/machine agent/update platform secure wire base"
  [agent/panel]="agent agent/session agent/screen agent/exchange agent/machine agent/run platform secure wire base"
  [agent/run]="agent agent/session agent/screen agent/exchange agent/panel agent/machine agent/install agent/update agent/service update platform secure wire base"
  [tools]="platform secure wire base"
)

# The folder of the table that holds `dir` (a path below src/, or tools/...);
# empty when none does.
folder_of() {
  local dir=$1 best="" f
  for f in "${folders[@]}"; do
    if [[ "$dir" == "$f" || "$dir" == "$f"/* ]] && ((${#f} > ${#best})); then best=$f; fi
  done
  echo "$best"
}

declare -A wrong=()
declare -A seen=()
while IFS= read -r file; do
  rel=${file#"$root"/}
  dir=$(dirname "$rel")
  case $dir in
    src/*) dir=${dir#src/} ;;
  esac
  from=$(folder_of "$dir")
  if [[ -z "$from" ]]; then
    wrong[?]+="  $rel: a folder without a rule"$'\n'
    continue
  fi
  seen[$from]=1
  while IFS=: read -r line header; do
    [[ "$header" == */* ]] || continue  # beside the file: its own folder
    to=$(folder_of "$(dirname "$header")")
    [[ -z "$to" || "$to" == "$from" ]] && continue  # not ours, or its own
    [[ " ${may[$from]} " == *" $to "* ]] && continue
    wrong[$from]+="  $rel:$line includes \"$header\" ($to)"$'\n'
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find "$root/src" "$root/tools" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.h.in' \) | sort)

failed=0
for f in "${folders[@]}" "?"; do
  if [[ -n "${wrong[$f]:-}" ]]; then
    echo "not ok includes of $f go one way"
    printf '%s' "${wrong[$f]}"
    failed=1
  elif [[ -n "${seen[$f]:-}" ]]; then
    echo "ok includes of $f go one way"
  fi
done
exit "$failed"

#!/usr/bin/env bash
# Replays a corpus folder through a fuzz target, one input at a time and
# without any random search, so the run is the same every time:
#   fuzz/replay.sh <target> <corpus folder> [more folders or files]
# Each failed input gets a line "FAILED" with the headline of its report and
# its first frames in the project's sources (FUZZ_REPLAY_VERBOSE=1 also lists
# the inputs that pass); the list of failed inputs closes the run (status 1).
set -uo pipefail
target="$1"
shift
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# One input may take at most this many seconds and this much memory, as in
# a fuzzing run.
seconds="${FUZZ_TIMEOUT:-25}"
limits=(-timeout="$seconds" -rss_limit_mb=640 -malloc_limit_mb=256)
failed=()
count=0
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for source in "$@"; do
  if [ -d "$source" ]; then
    mapfile -t inputs < <(find "$source" -type f | LC_ALL=C sort)
  else
    inputs=("$source")
  fi
  for input in "${inputs[@]}"; do
    count=$((count + 1))
    # The outer limit ends a run whose own report hangs (a memory limit
    # met while the leak check stops the threads).
    if timeout -s KILL "$((seconds + 60))" "$target" "${limits[@]}" "$input" > "$log" 2>&1; then
      [ -z "${FUZZ_REPLAY_VERBOSE-}" ] || echo "ok      $input"
    else
      echo "FAILED  $input"
      # The report's headline and its first frames in the project's sources.
      { grep -E "ERROR|SUMMARY|runtime error|^fuzz: |uncaught" "$log" | head -n 3
        grep -E "#[0-9]+ 0x.* $source_root/" "$log" | grep -v "/fuzz/fuzz_support" | head -n 6; } |
        sed 's/^/        /'
      failed+=("$input")
    fi
  done
done
echo "$(basename "$target"): ${#failed[@]} of $count inputs failed"
for input in "${failed[@]}"; do echo "  failed: $input"; done
[ ${#failed[@]} -eq 0 ]

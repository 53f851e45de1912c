#!/usr/bin/env bash
# Builds the fuzz targets (clang, every library instrumented) in build-fuzz/
# and runs each for a few seconds from its seed corpus; a crash, a sanitizer
# report or a leak fails the run. Usage: fuzz.sh [seconds per target, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
jobs=${JOBS:-$(nproc)}
dir=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELTO_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz-targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "$dir"/bin/*Fuzz; do
  name=$(basename "$target")
  seeds=$(find "$root/tests" -type d -path "*/fuzz/corpus/$name" | head -n 1)
  mkdir -p "$work/$name"
  # A dictionary of the format's keywords, <target>.dict, sits beside the seeds.
  dict=()
  if [ -n "$seeds" ] && [ -f "$seeds.dict" ]; then dict=(-dict="$seeds.dict"); fi
  # New inputs go to the first folder, a temporary one; the seeds are only read.
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" "$work/$name" $seeds \
        >"$work/$name.log" 2>&1); then
    tail -n 40 "$work/$name.log"
    echo "fuzz: $name failed" >&2
    exit 1
  fi
  echo "fuzz: $name: $(grep -o 'average_exec_per_sec: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') inputs/s"
done

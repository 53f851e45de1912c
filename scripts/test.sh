#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the whole suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests
# under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

run_suite() {
  local dir=$1 sanitize=$2 label=$3
  echo "== $label: build"
  "$root/scripts/build.sh" "$dir" "$sanitize"
  echo "== $label: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${4:+-L "$4"})
}

run_suite "$root/build" "" "normal"
run_suite "$root/build-asan" "address" "asan+ubsan"
run_suite "$root/build-tsan" "thread" "tsan" "threaded"

#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the whole suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests
# under ThreadSanitizer, then a clang build of the whole tree, then each fuzz
# target for a few seconds (clang).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${JOBS:-$(nproc)}

# Tests over a kernel network path (label "network": veth pairs with the
# simulator program) run one at a time after the rest, so that a loaded machine
# does not stretch their round trips past the master's frame time-outs; one
# whose frames were late anyway gets a second try.
run_suite() {
  local dir=$1 sanitize=$2 label=$3
  echo "== $label: build"
  "$root/scripts/build.sh" "$dir" "$sanitize"
  echo "== $label: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" -LE network)
  echo "== $label: network tests"
  (cd "$dir" && ctest --output-on-failure -j 1 -L network --repeat until-pass:2)
}

run_suite "$root/build" "" "normal"
run_suite "$root/build-asan" "address" "asan+ubsan"
echo "== tsan: build"
"$root/scripts/build.sh" "$root/build-tsan" "thread"
echo "== tsan: test"
(cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" -L threaded)
echo "== clang: build of the whole tree"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-clang" -j "$jobs"
echo "== fuzz: clang build of the fuzz targets, a few seconds each"
"$root/scripts/fuzz.sh" 5

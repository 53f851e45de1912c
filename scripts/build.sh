#!/usr/bin/env bash
# Configures and builds one tree. Usage: build.sh [build-dir] [sanitize: ""|address|thread]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
sanitize=${2:-}
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELTO_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$jobs"

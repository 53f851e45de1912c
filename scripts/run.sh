#!/usr/bin/env bash
# Sets up, builds, and runs the main job: the host with the driver plug-in and
# the example model, on the built-in simulated bus. Extra arguments go to the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" ""
cd "$root"
exec "$root/build/bin/QueltoHost" \
  --plugin "$root/build/lib/libQueltoEtherCATDriver.so" \
  --model "$root/examples/models/simulated-line.json" --watch "$@"

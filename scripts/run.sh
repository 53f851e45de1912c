#!/usr/bin/env bash
# Sets up, builds, and runs the main job: the generator writes a model from the
# example ENI file into build/, then the host runs the driver plug-in with it on
# the built-in simulated line of the same devices. Extra arguments go to the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" ""
cd "$root"
"$root/build/bin/QueltoEtherCATModelGenerator" -b sim:examples/segments/line.json -e examples/eni/line.xml \
  -i examples/templates/model-template.json -o "$root/build/line-model.json"
exec "$root/build/bin/QueltoHost" \
  --plugin "$root/build/lib/libQueltoEtherCATDriver.so" \
  --model "$root/build/line-model.json" --watch "$@"

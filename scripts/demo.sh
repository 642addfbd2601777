#!/usr/bin/env bash
# Runs the program's main job from the installed demo build: renders the
# sample scene to a PNG in a working directory of its own and says where the
# image went. Paths may hold blanks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(cd "${1:-$root/build/demo}" && pwd)"
work="$prefix/work"
mkdir -p "$work"
cp "$root/scenes/demo.vyr" "$work/"
cd "$work"
"$prefix/bin/vyrlux" +W320 +H240 demo.vyr </dev/null
echo "demo: rendered demo.vyr to $(pwd)/demo.png; the console texts above are its output"
echo "demo: open the PNG to see a lit sphere and box on a floor"

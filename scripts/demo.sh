#!/usr/bin/env bash
# Runs the program's main job from the installed demo build: renders the
# showpiece scene to a PNG in a working directory of its own and says where
# the image went. The scene's include files and font come from the installed
# share directory. Paths may hold blanks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(cd "${1:-$root/build/demo}" && pwd)"
work="$prefix/work"
mkdir -p "$work"
cp "$root/scenes/showpiece.vyr" "$work/"
cd "$work"
"$prefix/bin/vyrlux" +W320 +H240 +A0.3 showpiece.vyr </dev/null
echo "demo: rendered showpiece.vyr to $(pwd)/showpiece.png; the console texts above are its output"
echo "demo: open the PNG to see the vyrlux logo, a glass sphere, a rippled isosurface and the name on a marble floor"
echo "demo: more scenes are in $root/scenes/gallery"

#!/usr/bin/env bash
# Runs the program's main job from the installed demo build: renders the
# sample scene to a PNG in a working directory of its own and says where the
# image went.
set -euo pipefail
prefix=${1:-build/demo}
work="$prefix/work"
mkdir -p "$work"
cp scenes/demo.vyr "$work/"
cd "$work"
"$prefix/bin/vyrlux" +W320 +H240 demo.vyr </dev/null
echo "demo: rendered demo.vyr to $(pwd)/demo.png; the console texts above are its output"
echo "demo: (until the scene language reads files, every scene renders as one fixed scene)"

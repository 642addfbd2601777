#!/usr/bin/env bash
# Runs the program's main job from a release build: for now it prints the banner.
set -euo pipefail
build=${1:-build/release}
"$build/vyrlux" </dev/null

#!/usr/bin/env bash
# Installs the Debian packages vyrlux needs to build and test, when any is missing.
set -euo pipefail
packages=(cmake make g++ libgtest-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev python3 strace fonts-dejavu-core fonts-wqy-microhei fonts-liberation)
# Ninja builds what scripts/setup.sh configures, so a machine without make
# can build.
packages+=(ninja-build)
# The fuzz targets are built by clang, with its libFuzzer and sanitizer runtimes.
packages+=(clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

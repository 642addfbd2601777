#!/usr/bin/env bash
# The two entry points of a fresh checkout, which need nothing beyond the
# base system and apt-get:
#   scripts/setup.sh demo   installs missing packages, builds a release into
#                           build/demo/ and renders the demo scene there
#   scripts/setup.sh test   installs missing packages, builds with the
#                           sanitizers and runs every test, then the same
#                           with clang, whose build adds the fuzz targets
#                           and replays their corpus
# CFLAGS and CXXFLAGS from the environment are handed to the build (CI sets
# -Werror). Every path is quoted: the checkout may lie in a folder with blanks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 8)}"
flags=(-DCMAKE_C_FLAGS="${CFLAGS-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS-}")

# Configures the build folder $1 with the remaining arguments. A new folder
# is generated for Ninja, so nothing here needs make; an existing one keeps
# the generator it was made with.
configure() {
  local dir="$1"
  shift
  local generator=()
  [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]}" "$@" "${flags[@]}"
}

case "${1-}" in
demo)
  bash scripts/install-deps.sh
  # The demo is installed into a prefix of its own under build/, with the
  # system configuration file the install ships; the program is built for
  # that prefix (the compiled-in prefix follows the install prefix).
  prefix="$root/build/demo"
  configure build/release -DCMAKE_BUILD_TYPE=Release -DVYR_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DVYR_INSTALL_PREFIX=
  cmake --build build/release -j "$jobs"
  cmake --install build/release
  bash scripts/demo.sh "$prefix"
  ;;
test)
  bash scripts/install-deps.sh
  # The test build compiles in an empty prefix of its own inside the build tree.
  configure build/test -DCMAKE_BUILD_TYPE=Debug -DVYR_SANITIZE=ON \
    -DVYR_INSTALL_PREFIX="$root/build/test/prefix"
  cmake --build build/test -j "$jobs"
  (cd build/test && ctest -j "$jobs" --output-on-failure)
  # Where this machine has AVX2 the build above uses it; the geometry tests
  # also run in a build for any x86-64 processor, whose walk tests two boxes
  # at a time.
  if grep -q "^VYR_AVX2:BOOL=ON" build/test/CMakeCache.txt; then
    configure build/test-sse2 -DCMAKE_BUILD_TYPE=Debug -DVYR_SANITIZE=ON -DVYR_AVX2=OFF \
      -DVYR_INSTALL_PREFIX="$root/build/test-sse2/prefix"
    cmake --build build/test-sse2 -j "$jobs" --target test_geometry
    build/test-sse2/tests/test_geometry --gtest_brief=1
  fi
  # The same tests built by clang with its sanitizers, and the fuzz targets,
  # which replay their corpus folders input by input (no random search): an
  # input that crashes, leaks, hangs or exhausts memory fails the run.
  # A folder configured for another compiler starts afresh: CMake would drop
  # the options given here along with its cache.
  if [ -f build/fuzz/CMakeCache.txt ] && ! grep -Eq "^CMAKE_CXX_COMPILER:[A-Z]*=(.*/)?clang\+\+$" build/fuzz/CMakeCache.txt; then
    rm -rf build/fuzz
  fi
  configure build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DVYR_SANITIZE=ON -DVYR_BUILD_BENCH=OFF -DVYR_INSTALL_PREFIX="$root/build/fuzz/prefix"
  cmake --build build/fuzz -j "$jobs"
  if [ ! -x build/fuzz/fuzz/scene_fuzz ]; then
    echo "setup.sh: the clang build has no fuzz targets (see the configure output above)" >&2
    exit 1
  fi
  (cd build/fuzz && ctest -j "$jobs" --output-on-failure)
  ;;
*)
  echo "usage: scripts/setup.sh demo|test" >&2
  exit 2
  ;;
esac

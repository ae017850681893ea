#!/usr/bin/env bash
# Configures and builds the project into build/ (warnings are errors).
# "build.sh demo" builds the programs only: no tests, no benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
parts=ON
[ "${1:-}" = demo ] && parts=OFF
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUBRINOX_WERROR=ON \
  -DZUBRINOX_TESTS="$parts" -DZUBRINOX_BENCH="$parts" >/dev/null
cmake --build build

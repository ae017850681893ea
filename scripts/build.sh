#!/usr/bin/env bash
# Configures and builds the project into build/ (warnings are errors) with
# the CMake preset "release": the programs, their tests and the benchmarks.
# "build.sh demo" builds the programs only (preset "demo", into build-demo/):
# no tests, no benchmarks, so neither GoogleTest nor Benchmark is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
preset=release
[ "${1:-}" = demo ] && preset=demo
preset_build "$preset"

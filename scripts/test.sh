#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Windows build of the tool, tested under Wine.
wine_tests() {
  bash scripts/test_wine.sh
}

bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
wine_tests

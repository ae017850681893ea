#!/usr/bin/env bash
# Installs what is missing, builds, and shows the tool at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
./build/zubrinox || true

#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, cloud, end-to-end on virtual displays, Windows host
# under Wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)" --timeout 600

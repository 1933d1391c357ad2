#!/usr/bin/env bash
# Configures and builds into build/ with Ninja. Arguments are passed to `cmake --build`
# (for instance `--target program`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_WERROR="$werror" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "$@"

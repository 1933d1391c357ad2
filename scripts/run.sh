#!/usr/bin/env bash
# Sets up, builds and starts vantor. The program talks to the local cloud on loopback, and starts
# it inside itself when nothing answers there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --target program
program="$root/build/stage/vantor"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "vantor: no display found; running on a virtual display (Xvfb) instead" >&2
  exec xvfb-run -a -s "-screen 0 1600x900x24" env QSG_RENDER_LOOP=basic "$program" "$@"
fi
exec "$program" "$@"

#!/usr/bin/env bash
# Runs an end-to-end test in a network namespace of its own, where the program's fixed loopback
# ports (its local cloud's) are free whatever else runs on the machine. Needs root (CI and the
# set-up run as root); `--check` says whether it can.
set -euo pipefail
if [[ "${1:-}" == "--check" ]]; then
  exec unshare --net true
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' isolated "$@"

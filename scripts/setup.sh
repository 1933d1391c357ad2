#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian machine. Safe to run again:
# it only installs what is missing and only runs npm where the lock file changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

want=()
for list in "$root"/scripts/packages/*.apt; do
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    want+=("$pkg")
  done <"$list"
done

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

missing=()
if ((${#want[@]})); then
  while read -r pkg status; do
    [[ "$status" == "installed" ]] || missing+=("$pkg")
  done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${want[@]}" 2>/dev/null || true)
  # dpkg-query prints nothing for packages it has never heard of
  for pkg in "${want[@]}"; do
    dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed || missing+=("$pkg")
  done
fi
if ((${#missing[@]})); then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "setup: installing ${#missing[@]} Debian packages" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js may come from elsewhere than Debian (and then conflicts with Debian's npm): install it
# only when there is none.
if ! command -v npm >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# npm packages that the build copies from (protocol definitions, fonts). Each folder with a
# package-lock.json is installed when its lock file is newer than the installed tree.
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.package-lock.json"
  if [[ ! -f "$stamp" || "$lock" -nt "$stamp" ]]; then
    echo "setup: npm ci in ${dir#"$root"/}" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
done < <(find "$root" -name package-lock.json -not -path '*/node_modules/*' -not -path "$root/build*/*")

#!/usr/bin/env bash
# Makes the build folder's 32-bit wine prefix once; later runs reuse it.
set -euo pipefail
prefix="$1"
if [[ -f "$prefix/.made" ]]; then
  exit 0
fi
command -v wine >/dev/null || { echo "wine is not installed (scripts/bootstrap)"; exit 1; }
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wineboot --init
wineserver --wait
[[ -f "$prefix/system.reg" ]] || { echo "wineboot made no prefix"; exit 1; }
touch "$prefix/.made"

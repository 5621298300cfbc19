#!/usr/bin/env bash
# Makes the build folder's wine prefix once, for the wine that runs the
# installer plug-in's tests here: 32-bit where the kernel runs 32-bit
# programs, else 64-bit (in "<prefix>64"); later runs reuse it. Exits 77,
# which ctest counts as skipped, when neither wine runs.
# Usage: make_wine_prefix.sh <prefix> <32-bit wine loader> <64-bit wine loader>
set -euo pipefail
prefix32="$1"
loader32="$2"
loader64="$3"
if said32="$("$loader32" --version 2>&1)"; then
  prefix="$prefix32" arch=win32 loader="$loader32"
  echo "32-bit wine runs here ($said32): making the 32-bit prefix"
elif said64="$("$loader64" --version 2>&1)"; then
  prefix="${prefix32}64" arch=win64 loader="$loader64"
  echo "32-bit wine does not run here ($said32): making the 64-bit prefix"
else
  echo "no wine prefix: neither wine runs here: 32-bit ($said32), 64-bit ($said64)"
  exit 77
fi
if [[ -f "$prefix/.made" ]]; then
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEARCH="$arch" WINELOADER="$loader" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
"$loader" wineboot --init
wineserver --wait
[[ -f "$prefix/system.reg" ]] || { echo "wineboot made no prefix"; exit 1; }
touch "$prefix/.made"

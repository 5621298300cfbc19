#!/usr/bin/env bash
# Makes the build folder's 32-bit wine prefix once; later runs reuse it.
set -euo pipefail
prefix="$1"
if [[ -f "$prefix/.made" ]]; then
  exit 0
fi
command -v wine >/dev/null || { echo "wine is not installed (scripts/bootstrap)"; exit 1; }
# A kernel without 32-bit support cannot run wine's loader at all: the wine
# tests then skip, saying why, and there is no prefix to make.
if ! said="$(wine --version 2>&1)" && grep -q "Exec format error" <<<"$said"; then
  echo "no wine prefix: this machine's kernel runs no 32-bit programs ($said)"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wineboot --init
wineserver --wait
[[ -f "$prefix/system.reg" ]] || { echo "wineboot made no prefix"; exit 1; }
touch "$prefix/.made"

#!/usr/bin/env bash
# The Windows part of scripts/test.sh on its own: builds the win64 and
# win32 presets, checks their files and zips and runs their tests under
# Wine (wine64 and 32-bit Wine). Ends with the summary line of
# scripts/test.sh.
cd "$(dirname "$0")/.." || exit 1
DULMO_PRESETS="win64 win32" DULMO_PACKAGE_TEST=0 DULMO_FUZZ_SECONDS=0 exec scripts/test.sh

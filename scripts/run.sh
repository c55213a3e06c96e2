#!/usr/bin/env bash
# Installs what is missing, builds, and starts the test tool against the
# simulated card server.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
dulmo_install_deps
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target Dulmot32 simserver
# The tool loads DULMO32.DLL from its current directory first.
cd build/default/simserver
exec ../bin/Dulmot32 "$@"

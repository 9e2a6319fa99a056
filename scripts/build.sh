#!/usr/bin/env bash
# Builds the web UI (when present) and the backend into build/. Extra arguments go to CMake.
# VC_BUILD_TARGET names the one CMake target to build (default: everything, tests included).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
if [ -f ui/package.json ]; then
  (cd ui && npm run --silent build)
fi
cmake -S . -B build -G Ninja "$@" >/dev/null
cmake --build build ${VC_BUILD_TARGET:+--target "$VC_BUILD_TARGET"}

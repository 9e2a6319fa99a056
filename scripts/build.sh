#!/usr/bin/env bash
# Builds the web UI (when present) and the backend into build/. Extra arguments go to CMake.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
if [ -f ui/package.json ]; then
  (cd ui && npm run --silent build)
fi
cmake -S . -B build -G Ninja "$@" >/dev/null
cmake --build build

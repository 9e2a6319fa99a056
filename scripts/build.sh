#!/usr/bin/env bash
# Builds the web UI (when present) and the backend into build/. Extra arguments go to CMake.
# VC_BUILD_TARGET names the one CMake target to build (default: everything, tests included).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
cmake -S . -B build -G Ninja "$@" >/dev/null
if [ -f ui/package.json ]; then
  cxx=
  if [ -z "${VC_BUILD_TARGET:-}" ]; then
    # The backend's sources compile while the UI builds: of them only the asset table needs
    # ui/dist. Their output is not shown here: the build below compiles again what failed, and
    # says why.
    mapfile -t objects < <(ninja -C build -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' | grep -v '/vc_assets\.cpp\.o$')
    ninja -C build "${objects[@]}" >/dev/null 2>&1 &
    cxx=$!
  fi
  ui=0
  (cd ui && npm run --silent build) || ui=$?
  if [ -n "$cxx" ]; then wait "$cxx" || true; fi
  [ "$ui" -eq 0 ] || exit "$ui"
fi
cmake --build build ${VC_BUILD_TARGET:+--target "$VC_BUILD_TARGET"}

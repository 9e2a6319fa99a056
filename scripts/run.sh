#!/usr/bin/env bash
# Sets everything up, builds, and opens the console window.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/setup.sh
# Only the window, its helpers and the embedded page: the test executables are left to test.sh.
VC_BUILD_TARGET=console bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical session (DISPLAY or WAYLAND_DISPLAY) to open the console window in." >&2
  exit 1
fi
exec build/bin/veltor-console

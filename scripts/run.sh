#!/usr/bin/env bash
# Sets everything up, builds, and launches the console.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh
if [ -x build/bin/veltor-console ]; then
  exec build/bin/veltor-console
fi
echo "The console window is not built yet; the backend library and its tests are." >&2

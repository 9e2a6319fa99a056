#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (UI unit and browser tests, then the backend).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh || exit 1
bash scripts/build.sh -DVC_WERROR=ON || exit 1

status=0
if [ -f ui/package.json ]; then
  # The browser tests against the real backend need build/bin/vc-ipc-bridge, built just above.
  (cd ui && VC_E2E_REQUIRE_BRIDGE=1 npm run --silent test) || status=1
fi

jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest --output-on-failure --timeout 600 -j "$jobs") || status=1
exit $status

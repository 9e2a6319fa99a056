#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (UI unit and browser tests, then the backend).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh || exit 1
bash scripts/build.sh -DVC_WERROR=ON || exit 1

status=0
ui_status=0
ui_log=build/artifacts/ui-tests.log
if [ -f ui/package.json ]; then
  mkdir -p build/artifacts
  # The browser tests against the real backend need build/bin/vc-ipc-bridge, built just above.
  (cd ui && VC_E2E_REQUIRE_BRIDGE=1 npm run --silent test) 2>&1 | tee "$ui_log"
  ui_status=${PIPESTATUS[0]}
fi

jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest --output-on-failure --timeout 600 -j "$jobs") || status=1

# The backend's output comes last; a failed UI test's reasons are repeated after it, so the end
# of the output says why.
if [ "$ui_status" -ne 0 ]; then
  status=1
  echo "UI tests failed; their failures again (whole output in $ui_log):"
  sed -n '/failing tests:/,$p' "$ui_log" | head -n 400
fi
exit $status

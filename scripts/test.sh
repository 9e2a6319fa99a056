#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (UI unit and browser tests, and the backend's).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh || exit 1
bash scripts/build.sh -DVC_WERROR=ON || exit 1

status=0
ui_status=0
ui_log=build/artifacts/ui-tests.log
mkdir -p build/artifacts
# The UI tests and the backend's run side by side: each of them leaves cores idle for long
# stretches (logins waiting on the loopback sshd, a few long cases at the end), which the other
# fills. The UI tests write to their log, shown whole once the backend's output is done.
ui_pid=
if [ -f ui/package.json ]; then
  # The browser tests against the real backend need build/bin/vc-ipc-bridge, built just above.
  (cd ui && VC_E2E_REQUIRE_BRIDGE=1 npm run --silent test) >"$ui_log" 2>&1 &
  ui_pid=$!
fi

jobs=$(nproc 2>/dev/null || echo 2)
ctest_status=0
(cd build && ctest --output-on-failure --timeout 600 -j "$jobs") || ctest_status=1

if [ -n "$ui_pid" ]; then
  wait "$ui_pid"
  ui_status=$?
  echo "UI tests (also in $ui_log):"
  cat "$ui_log"
fi

# What failed is repeated at the end, so the end of the output says why.
if [ "$ctest_status" -ne 0 ]; then
  status=1
  echo "Backend tests failed (their output is above, before the UI tests'):"
  cat build/Testing/Temporary/LastTestsFailed.log 2>/dev/null
fi
if [ "$ui_status" -ne 0 ]; then
  status=1
  echo "UI tests failed; their failures again (whole output in $ui_log):"
  sed -n '/failing tests:/,$p' "$ui_log" | head -n 400
fi
exit $status

#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (UI unit and browser tests, then the backend).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/setup.sh || exit 1

# The tests never touch the user's own ~/.ssh: its known_hosts must come out of the whole run
# byte for byte as it went in (or still be absent).
user_known_hosts="$(getent passwd "$(id -u)" | cut -d: -f6)/.ssh/known_hosts"
known_hosts_digest() {
  if [ -e "$user_known_hosts" ]; then sha256sum <"$user_known_hosts"; else echo absent; fi
}
known_hosts_before=$(known_hosts_digest)

ui_log=build/artifacts/ui-tests.log
if [ -f ui/package.json ]; then
  mkdir -p build/artifacts
  # The UI's unit tests need only its packages: they run while the page and the backend build,
  # and their output follows the build's.
  (cd ui && npm run --silent test:unit) >"$ui_log" 2>&1 &
  unit=$!
fi
bash scripts/build.sh -DVC_WERROR=ON || exit 1

status=0
ui_status=0
if [ -f ui/package.json ]; then
  wait "$unit" || ui_status=1
  cat "$ui_log"
  # The browser tests against the real backend need build/bin/vc-ipc-bridge, built just above.
  (cd ui && VC_E2E_REQUIRE_BRIDGE=1 npm run --silent test:e2e) 2>&1 | tee -a "$ui_log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || ui_status=1
fi

# Every page and window benchmark once at its smallest size, so that one that stopped working
# fails here; only that each finishes with its figures is checked, never a time. It runs beside
# the backend's tests, and its output follows theirs.
bench_log=build/artifacts/bench-smoke.log
bench=
if [ -f ui/package.json ]; then
  (cd ui && node bench/smoke.mjs) >"$bench_log" 2>&1 &
  bench=$!
fi

jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest --output-on-failure --timeout 600 -j "$jobs") || status=1

if [ -n "$bench" ]; then
  wait "$bench" || status=1
  cat "$bench_log"
fi

if [ "$(known_hosts_digest)" != "$known_hosts_before" ]; then
  echo "The tests changed $user_known_hosts (before: $known_hosts_before)."
  status=1
fi

# The backend's output comes last; a failed UI test's reasons are repeated after it, so the end
# of the output says why.
if [ "$ui_status" -ne 0 ]; then
  status=1
  echo "UI tests failed; their failures again (whole output in $ui_log):"
  sed -n '/failing tests:/,$p' "$ui_log" | head -n 400
fi
exit $status

#!/usr/bin/env bash
# scripts/setup.sh against a stand-in apt-get that reports a held package lock while a file
# exists, as apt-get does while unattended upgrades run after a machine's first boot. The script
# runs from a copy without ui/, so only its package step runs, and a stand-in dpkg-query reports
# every package missing.
set -u
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/setup.sh
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

world() {
  tmp=$(mktemp -d)
  mkdir -p "$tmp/repo/scripts" "$tmp/bin"
  cp "$src" "$tmp/repo/scripts/setup.sh"
  printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/dpkg-query"
  cat >"$tmp/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$tmp/calls"
if [ -e "$tmp/held" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
if [ -e "$tmp/broken" ]; then
  echo "E: Unable to locate package nonesuch" >&2
  exit 100
fi
exit 0
STUB
  chmod +x "$tmp/bin/dpkg-query" "$tmp/bin/apt-get"
  : >"$tmp/calls"
}
run_setup() {
  PATH="$tmp/bin:$PATH" VC_APT_LOCK_POLL=0.1 "$@" bash "$tmp/repo/scripts/setup.sh" >"$tmp/out" 2>"$tmp/err"
}
calls() { wc -l <"$tmp/calls"; }

# Held, then released: it waits, says so once with the lock and its holder, and goes on.
world
touch "$tmp/held"
run_setup env VC_APT_LOCK_WAIT=600 &
setup=$!
for _ in $(seq 1 600); do [ "$(calls)" -ge 3 ] && break; sleep 0.1; done
[ "$(calls)" -ge 3 ] || fail "apt-get was not tried again while the lock was held"
rm -f "$tmp/held"
wait "$setup"; status=$?
[ "$status" -eq 0 ] || fail "setup failed after the lock was released (status $status): $(cat "$tmp/err")"
said=$(grep -c 'waiting for the package lock /var/lib/dpkg/lock-frontend (held by process 4242 (unattended-upgr))' "$tmp/err")
[ "$said" -eq 1 ] || fail "the wait was said $said times, not once: $(cat "$tmp/err")"
grep -q 'Could not get lock' "$tmp/err" && fail "apt-get's lock complaint reached the output: $(cat "$tmp/err")"
grep -q '^update' "$tmp/calls" || fail "the package lists were not updated"
grep -q '^install ' "$tmp/calls" || fail "nothing was installed after the wait"
rm -rf "$tmp"

# Held for longer than the limit: it fails with what it waited for.
world
touch "$tmp/held"
run_setup env VC_APT_LOCK_WAIT=1; status=$?
[ "$status" -ne 0 ] || fail "setup passed although the lock was never released"
grep -q 'gave up after .* waiting for the package lock /var/lib/dpkg/lock-frontend' "$tmp/err" ||
  fail "the give-up message does not name the lock: $(cat "$tmp/err")"
grep -q '^install ' "$tmp/calls" && fail "it went on to install after giving up"
rm -rf "$tmp"

# Any other failure is not waited on: apt-get's own words, at once.
world
touch "$tmp/broken"
run_setup env VC_APT_LOCK_WAIT=600; status=$?
[ "$status" -ne 0 ] || fail "setup passed although apt-get failed"
[ "$(calls)" -eq 1 ] || fail "apt-get was tried $(calls) times for a failure that is no lock"
grep -q 'Unable to locate package nonesuch' "$tmp/err" || fail "apt-get's reason was lost: $(cat "$tmp/err")"
grep -q 'waiting' "$tmp/err" && fail "it said it waits for a lock nobody held"
rm -rf "$tmp"

if [ "$failures" -eq 0 ]; then echo "setup lock wait: all cases passed"; fi
exit $((failures > 0))

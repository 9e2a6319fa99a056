#!/usr/bin/env bash
# Installs everything the build, the tests, the window and the UI need on Debian 12.
# Idempotent and quiet when everything is already present.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev
  libsqlite3-dev nlohmann-json3-dev libssh-dev libsecret-1-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libicu-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev hyperfine
  openssh-server openssh-client
  zsh fish tcsh csh busybox
  xvfb xauth imagemagick chromium chromium-headless-shell
  fonts-noto-color-emoji fonts-noto-cjk
  dbus-daemon dbus-bin gnome-keyring
  curl procps iproute2 iputils-ping iputils-tracepath traceroute dnsutils net-tools
  tar unzip zip passwd openssl sudo util-linux coreutils
)

# One query for all of them; only those it reports installed count.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

# On a freshly booted machine the system's own unattended upgrades (or any other package manager)
# hold apt's and dpkg's locks for minutes: apt-get then fails at once. Runs apt-get with the given
# arguments, and while it fails for a held lock, says once what it waits for and tries again, for
# at most VC_APT_LOCK_WAIT seconds (default 600).
apt_get_waiting() {
  local limit=${VC_APT_LOCK_WAIT:-600} poll=${VC_APT_LOCK_POLL:-5}
  local errors start=$SECONDS said= status lock
  errors=$(mktemp)
  while :; do
    status=0
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$errors" || status=$?
    lock=$(sed -n -e 's/^E: Could not get lock \([^ ]*\)\. It is held by \(.*\)$/\1 (held by \2)/p' \
                  -e 's/^E: Could not get lock \([^ ]*\) - .*/\1/p' "$errors" | head -n 1)
    if [ "$status" -eq 0 ] || [ -z "$lock" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      echo "setup: gave up after $((SECONDS - start)) s waiting for the package lock $lock; run this again once that package manager has finished." >&2
      rm -f "$errors"
      return "$status"
    fi
    if [ -z "$said" ]; then
      echo "setup: waiting for the package lock $lock, for up to $limit s (another package manager is running, such as the system's unattended upgrades)" >&2
      said=1
    fi
    sleep "$poll"
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  apt_get_waiting update -qq
  apt_get_waiting install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.vc-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/ui/package-lock.json" "$stamp"; then
    echo "setup: npm ci in ui/"
    # The lock file pins every package with its checksum: what npm's cache holds already is
    # taken from there without asking the registry again (a fresh machine still downloads it).
    (cd "$here/ui" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
    cp "$here/ui/package-lock.json" "$stamp"
  fi
fi

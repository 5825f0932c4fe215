#!/usr/bin/env bash
# Installs what the build (and, with "test", the test suite) needs on Debian 12 and later.
# Quiet and quick when everything is already there.
set -euo pipefail

mode=${1:-run}
here=$(cd "$(dirname "$0")/.." && pwd)

build_pkgs=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libboost1.81-dev nlohmann-json3-dev libexpected-dev libbrotli-dev brotli libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
test_pkgs=(
  clang libclang-rt-14-dev
  xvfb xauth x11-utils x11-xkb-utils x11-xserver-utils xdotool xclip imagemagick dbus dbus-x11 openbox
  xterm libx11-dev libxext-dev libxtst-dev
  gnome-keyring gcr libsecret-tools
  chromium
  openssh-server openssh-client sshpass mosh locales
  tigervnc-standalone-server tigervnc-tools tigervnc-viewer x11vnc
  socat websockify nettle-dev
  freerdp2-x11 procps psmisc
  lintian desktop-file-utils dpkg-dev iproute2
)
# What the package recommends (mosh, a Secret Service, the colour emoji font the language switch's globe
# needs), read from the package's own list, so that `make run` shows the page a user of the package sees.
mapfile -t recommended_pkgs < <(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "\(.*\)")$/\1/p' \
  "$here/resources/debian/package.cmake" | tr ',' '\n' | sed 's/^ *//; s/ *$//; /^$/d')
build_pkgs+=("${recommended_pkgs[@]}")
rdp_pkgs=(freerdp3-sdl)
rdp_test_pkgs=(freerdp3-shadow-x11)

pkgs=("${build_pkgs[@]}")
# Node.js may come from elsewhere than Debian (with its own npm); only install it when absent.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
rdp=("${rdp_pkgs[@]}")
if [ "$mode" = test ]; then
  pkgs+=("${test_pkgs[@]}")
  rdp+=("${rdp_test_pkgs[@]}")
fi

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  printf '%s\n' "${out[@]}"
}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

updated=
apt_update() { [ -n "$updated" ] || { as_root apt-get update -qq >/dev/null; updated=1; }; }

mapfile -t need < <(missing "${pkgs[@]}" | sed '/^$/d')
if [ "${#need[@]}" -gt 0 ]; then
  echo "Installing: ${need[*]}"
  apt_update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# FreeRDP 3 lives in bookworm-backports on Debian 12; later releases carry it in their main suite.
mapfile -t need < <(missing "${rdp[@]}" | sed '/^$/d')
if [ "${#need[@]}" -gt 0 ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  target=()
  if [ "$codename" = bookworm ]; then
    "$here/scripts/enable-backports.sh"
    updated=
    target=(-t bookworm-backports)
  fi
  echo "Installing: ${need[*]}"
  apt_update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${target[@]}" "${need[@]}" >/dev/null
fi

# Page packages: npm ci whenever the lock file is newer than what was installed.
lock="$here/ui/package-lock.json"
if [ -f "$lock" ] && { [ ! -f "$here/ui/node_modules/.package-lock.json" ] || [ "$lock" -nt "$here/ui/node_modules/.package-lock.json" ]; }; then
  (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

#!/usr/bin/env bash
# Installs what tessel needs to build, run and test on Debian 12 (as root), then the npm
# packages from their lock files. Safe to run again: it installs only what is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

build_pkgs=(build-essential cmake ninja-build pkg-config git file libwebkit2gtk-4.1-dev nlohmann-json3-dev
            libssh-dev libbrotli-dev libssl-dev libsecret-1-dev libsqlite3-dev libgtest-dev fonts-dejavu-core)
test_pkgs=(xvfb xauth x11-utils libx11-dev webkit2gtk-driver openssh-server imagemagick zip unzip ffmpeg clang libclang-rt-14-dev
           strace desktop-file-utils appstream bash dash zsh fish busybox mksh ksh tcsh csh dbus-daemon dbus-bin gnome-keyring
           vim xclip)

want=("${build_pkgs[@]}")
[ "${1:-}" = "--with-tests" ] && want+=("${test_pkgs[@]}")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

npm_ci() { (cd "$1" && npm ci --no-audit --no-fund --loglevel=error); }
npm_ci "$top/ui"
[ "${1:-}" = "--with-tests" ] && npm_ci "$top/tests/e2e"
exit 0

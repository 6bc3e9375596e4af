#!/usr/bin/env bash
# Installs the Debian packages Pixvane needs. With --run, only what building
# and running the program need; without it, also what the tests use (the
# test framework, lrzsz and giflib as independent peers, minicom to run
# Pixvane under, Xvfb, clang for the fuzz run, man to check the manual page,
# dpkg-dev to check the Debian package).
set -euo pipefail
packages=(build-essential cmake pkg-config libsdl2-dev libpng-dev zlib1g-dev libtelnet-dev)
if [ "${1:-}" != "--run" ]; then
  packages+=(libgtest-dev lrzsz libgif-dev giflib-tools xvfb x11-apps clang libclang-rt-14-dev
             python3 man-db groff-base minicom dpkg-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"

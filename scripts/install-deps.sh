#!/usr/bin/env bash
# Installs the Debian packages Pixvane builds and tests with.
set -euo pipefail
packages=(build-essential cmake pkg-config libsdl2-dev libpng-dev libtelnet-dev libgtest-dev
          lrzsz libgif-dev giflib-tools xvfb x11-apps clang libclang-rt-14-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"

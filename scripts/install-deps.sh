#!/usr/bin/env bash
# Installs the Debian 12 packages Luxwire builds with; only the missing ones, so it is quick when warm.
set -euo pipefail
packages=(g++ clang-14 libclang-rt-14-dev cmake ninja-build libgtest-dev libgmock-dev
          libbenchmark-dev libssl-dev nlohmann-json3-dev python3 pkg-config
          clang-format-14 clang-tidy-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

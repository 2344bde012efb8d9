#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs. Quiet, and quick when all
# of them are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev lld
  protobuf-compiler libprotobuf-dev libprotoc-dev
  libleveldb-dev libsnappy-dev libre2-dev zlib1g-dev libcurl4-openssl-dev
  uuid-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libcpp-httplib-dev
  locales unicode-data strace
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# The number codec's tests check that a decimal-comma locale changes nothing.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not build the de_DE.UTF-8 test locale"
fi

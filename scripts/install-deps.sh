#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libmxml-dev libtiff-dev
          libtiff-tools libxml2-utils python3-tifffile python3-numpy libpng-dev)
# install_missing [apt-get options --] package...: installs those not installed.
install_missing() {
  local options=() missing=() p
  if [[ " $* " == *" -- "* ]]; then
    while [[ $1 != -- ]]; do options+=("$1"); shift; done
    shift
  fi
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${options[@]}" "${missing[@]}"
  fi
}
install_missing "${packages[@]}"
# clang and its libFuzzer runtime for the fuzz targets (scripts/fuzz.sh).
install_missing --no-install-recommends -- clang libclang-rt-14-dev

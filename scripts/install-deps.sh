#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libmxml-dev libtiff-dev
          libtiff-tools libxml2-utils python3-tifffile python3-numpy python3-pytest libpng-dev nlohmann-json3-dev groff-base
          libgmp-dev python3-multipletau libfftw3-dev
          python3-setuptools python3-pip python3-venv  # pip install ./python, offline, in the install test
          python3-scipy  # the lifetime fits' oracle and benchmark reference
          python3-jsonschema  # validates the tool's --json documents against their schema
          python3-dask python3-distributed  # orvane.analysis on threads or a Dask cluster
          libcpp-httplib-dev chromium chromium-driver python3-selenium  # orvane serve and its page's test
          clang libclang-rt-14-dev libxml2-dev  # clang and libFuzzer for the fuzz targets (scripts/fuzz.sh); libxml2 checks the OME-XML
          dpkg-dev  # dpkg-shlibdeps: the Debian packages' dependencies (scripts/build-debs.sh)
          time  # GNU time: the peak memory of the series benchmark's tool runs
          clang-tidy gcovr)  # scripts/tidy.sh, scripts/coverage.sh
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# The Debian packages on a clean machine: a minimal Debian (debootstrap) in a
# scratch folder, where apt-get installs the four packages from their files
# and fetches their dependencies from the archive, then the install checks run
# there against /usr. Needs root and a Debian mirror; takes minutes, so it is
# run by hand, not by the test command.
# Usage: tests/install/clean-machine.sh [TREE [ROOT]]  (TREE default
# build-release; ROOT: an existing debootstrap folder to reuse, else a new one
# that is removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=${1:-build-release}
root=${2:-}
mirror=${ORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mapfile -t debs < <(bash scripts/build-debs.sh "$tree")
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/orvane-clean-XXXXXX)
  keep=0
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >/dev/null
else
  keep=1
fi
cleanup() {
  for m in dev/pts dev proc; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf "$root/orvane-check"
  [ "$keep" = 1 ] || rm -rf "$root"
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The checks' own sources, laid out as in the tree; nothing of the build tree.
mkdir -p "$root/orvane-check/debs" "$root/orvane-check/tests"
cp "${debs[@]}" "$root/orvane-check/debs/"
cp -r tests/install "$root/orvane-check/tests/"
cp -r examples "$root/orvane-check/"
chroot "$root" /bin/bash -euo pipefail -c '
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  export DEBCONF_NOWARNINGS=yes
  # The packages alone, from their files: apt-get fetches what they depend on.
  apt-get install -y -qq --no-install-recommends /orvane-check/debs/*.deb >/dev/null
  orvane info --virtual --quiet >/dev/null
  # What the checks build with (a compiler, pkg-config, CMake), installed after.
  apt-get install -y -qq --no-install-recommends gcc g++ make cmake pkg-config >/dev/null
  cd /orvane-check && bash tests/install/check-prefix.sh /usr
  apt-get remove -y -qq liborvane1 liborvane-dev orvane orvane-virtual-camera >/dev/null
  ! test -e /usr/lib/liborvane.so.1'
echo "clean machine ($suite, $root): the four packages installed with apt-get, passed the install checks and were removed"

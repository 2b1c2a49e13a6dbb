#!/usr/bin/env bash
# Builds the Debian packages from a Release tree, checks what each holds and
# depends on (dpkg-deb -I/-c), unpacks them all into one scratch root
# (dpkg-deb -x: the system is not touched) and runs the install checks
# against <root>/usr. Usage: tests/install/debs.sh [TREE]  (default build-release).
#
# ORVANE_DEB_SYSTEM_INSTALL=1 also installs them into this system with apt-get
# (which fetches their dependencies), runs the checks against /usr and removes
# them again: only for a scratch machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=${1:-build-release}
mapfile -t debs < <(bash scripts/build-debs.sh "$tree")
version=$(sed -n 's/^project(orvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() { echo "debs: $*" >&2; exit 1; }
deb_of() {
  local deb
  for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Package)" = "$1" ] && { echo "$deb"; return; }
  done
  fail "no package $1 among ${debs[*]}"
}
# has PACKAGE PATH...: each path is in the package.
has() {
  local package=$1 listing path; shift
  listing=$(dpkg-deb -c "$(deb_of "$package")" | awk '{print $6}' | sed 's|^\./|/|')
  for path in "$@"; do
    grep -qxF -- "$path" <<<"$listing" || fail "$package lacks $path"
  done
}
# lacks PACKAGE PATTERN: no path of the package matches the pattern.
lacks() {
  if dpkg-deb -c "$(deb_of "$1")" | awk '{print $6}' | grep -qE -- "$2"; then
    fail "$1 holds files matching $2"
  fi
}
# depends PACKAGE PATTERN...: the package's Depends field matches each pattern.
depends() {
  local package=$1 field pattern; shift
  field=$(dpkg-deb -f "$(deb_of "$package")" Depends)
  for pattern in "$@"; do
    grep -qE -- "$pattern" <<<"$field" || fail "$package: Depends '$field' lacks $pattern"
  done
}

[ "${#debs[@]}" -eq 4 ] || fail "expected four packages, got ${debs[*]}"
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"
  dpkg-deb -I "$deb" >/dev/null
done
has liborvane1 /usr/lib/liborvane.so.1 /usr/share/doc/orvane/LICENSE
lacks liborvane1 '/usr/include/|\.pc$|/cmake/|/bin/|liborvane\.so$'
depends liborvane1 'libmxml1' 'libstdc\+\+6'
has liborvane-dev /usr/include/orvane.h /usr/include/orvane_version.h /usr/lib/liborvane.so \
    /usr/lib/pkgconfig/orvane.pc /usr/lib/cmake/orvane/orvaneConfig.cmake
lacks liborvane-dev 'liborvane\.so\.|/bin/'
depends liborvane-dev "liborvane1 \(= $version\)"
has orvane /usr/bin/orvane /usr/share/man/man1/orvane.1 /usr/share/orvane/orvane.schema.json
lacks orvane '/usr/lib/|/usr/include/'
depends orvane "liborvane1 \(= $version\)" 'libpng16' 'libtiff' 'libmxml1' 'libcpp-httplib'
has orvane-virtual-camera /usr/lib/orvane/virtual-camera/libokFrontPanel.so
lacks orvane-virtual-camera 'liborvane\.so|/bin/'
depends orvane-virtual-camera 'libstdc\+\+6'
for deb in "${debs[@]}"; do lacks "$(dpkg-deb -f "$deb" Package)" 'python3|dist-packages'; done

for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
bash tests/install/check-prefix.sh "$root/usr"

if [ "${ORVANE_DEB_SYSTEM_INSTALL:-0}" = 1 ]; then
  apt-get install -y "${debs[@]}" >/dev/null
  trap 'apt-get remove -y liborvane1 liborvane-dev orvane orvane-virtual-camera >/dev/null; rm -rf "$root"' EXIT
  bash tests/install/check-prefix.sh /usr
fi
echo "debs: ${#debs[@]} packages built, inspected, unpacked into a scratch root and checked there"

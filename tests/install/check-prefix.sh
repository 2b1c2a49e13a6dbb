#!/usr/bin/env bash
# The install checks against one installed prefix (a `cmake --install`
# prefix, or the usr folder the Debian packages were unpacked into): C and C++
# programs built through pkg-config, the identity demo on the installed virtual
# camera, find_package(orvane), the examples, the tool, the manual page and the
# licence. Usage: tests/install/check-prefix.sh PREFIX [LIBDIR]  (LIBDIR
# relative to PREFIX, default lib). Scratch files go to a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$1
libdir="$prefix/${2:-lib}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The programs find the library through an rpath taken from pkg-config, as
# the README suggests; LD_LIBRARY_PATH stays unset so nothing else can help.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
unset LD_LIBRARY_PATH
rpath="-Wl,-rpath,$(pkg-config --variable=libdir orvane)"
cc -std=c99 -Wall -Wextra -Werror -pedantic tests/install/smoke.c -o "$work/smoke" \
   $(pkg-config --cflags --libs orvane) "$rpath"
"$work/smoke"
c++ -std=c++20 -Wall -Wextra -Werror -x c++ tests/install/smoke.c -o "$work/smoke-cxx" \
    $(pkg-config --cflags --libs orvane) "$rpath"
"$work/smoke-cxx"
virtual="$prefix/lib/orvane/virtual-camera/libokFrontPanel.so"
# A C program on the installed virtual camera: identity through OrvaneDeviceInfo and a handle.
cc -std=c99 -Wall -Wextra -Werror -pedantic tests/install/device_info_demo.c -o "$work/device-info" \
   $(pkg-config --cflags --libs orvane) "$rpath"
"$work/device-info" "$virtual" | grep -E '^Orvane(DeviceInfo|GetVersion):'
cmake -S tests/install -B "$work/find-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find-package" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/find-package/smoke"
# The examples, built against the installed package and run on its virtual camera.
cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/examples/snap_to_ome_tiff" "$virtual" "$work/example" 2>/dev/null
test -s "$work/example.ome.tiff" && test -s "$work/example2.ome.tiff"
LD_LIBRARY_PATH="$libdir" "$work/examples/live_loop" "$virtual" 2>/dev/null | tail -n 1
LD_LIBRARY_PATH="$libdir" "$work/examples/mean_and_deviation" "$virtual" 2>/dev/null
# The installed tool finds its library and the virtual camera from where it lies.
"$prefix/bin/orvane" info --virtual --quiet >/dev/null
test -s "$prefix/share/man/man1/orvane.1" && test -s "$prefix/share/doc/orvane/LICENSE"
test -s "$prefix/share/orvane/orvane.schema.json"  # the schema of the tool's --json documents
echo "install check ($prefix): pkg-config and find_package(orvane) both build and run against the installed library and its virtual camera; the examples and the tool run on it"

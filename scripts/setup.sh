#!/bin/sh
# Installs the Debian packages the project needs to build, test and run, only those that are
# missing. Uses sudo when not run as root. Safe to run again: with everything present it does
# nothing but check. With package names as arguments it installs those instead (the Windows
# build's own packages).
set -eu

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
googletest
libgtest-dev
freeglut3-dev
libglu1-mesa-dev
libgl1-mesa-dri
libx11-dev
libxtst-dev
libxdamage-dev
libpng-dev
nlohmann-json3-dev
libegl-dev
libegl-mesa0
libtinygltf-dev
nodejs
chromium
libjs-three
libjpeg62-turbo-dev
libwebp-dev
libdeflate-dev
libavif-dev
libimagequant-dev
libmeshoptimizer-dev
libdraco-dev
gltfpack
assimp-utils
xvfb
xauth
xdotool
clang
libclang-rt-14-dev
valgrind
dpkg-dev
file
procps
libbenchmark-dev
gnuplot-nox
strace
f3d
libarchive-tools
python3
blender
python3-numpy
icoutils
"
if [ "$#" -gt 0 ]; then
    PACKAGES="$*"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

# The npm client comes with some builds of nodejs and as a package of its own with Debian's.
if ! command -v npm >/dev/null 2>&1 && ! echo "$missing" | grep -q " npm"; then
    missing="$missing npm"
fi

if [ -z "$missing" ]; then
    exit 0
fi

echo "Installing missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing

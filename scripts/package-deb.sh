#!/bin/sh
# Builds the programs for release and packs them, with the README, the pages of docs/ and the
# license, into the Debian package dist/quorvane-tools_<version>_<architecture>.deb (CPack). Its
# dependencies are the Debian packages of the shared libraries the programs link, and libjs-three,
# whose three.js the gallery copies beside its page (cmake/install.cmake). Install it with
#
#   sudo apt install ./dist/quorvane-tools_<version>_amd64.deb
#
# Prints the package's path as its last line.
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build "$build"
rm -rf "$build/cpack"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >"$build/cpack.log" 2>&1 || {
    cat "$build/cpack.log"
    exit 1
}
deb=$(find "$build/cpack" -maxdepth 1 -name 'quorvane-tools_*.deb')
if [ -z "$deb" ]; then
    echo "CPack made no package:"
    cat "$build/cpack.log"
    exit 1
fi
mkdir -p dist
rm -f dist/quorvane-tools_*.deb
cp "$deb" dist/
echo "dist/$(basename "$deb")"

#!/bin/sh
# Installs what is missing, builds the programs and runs them on the bundled sample data.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF
cmake --build build/release
echo "The viewer, the extractor and the sample data are not built yet: nothing to run so far."

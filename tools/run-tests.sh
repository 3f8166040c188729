#!/bin/sh
# Builds everything with warnings as errors and runs the unit, end-to-end and benchmark smoke
# tests. The end-to-end tests start their own virtual display and session bus.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVA_WERROR=ON
cmake --build build
# As root the end-to-end tests run in network namespaces of their own, so they can go side by side.
ctest --test-dir build --output-on-failure --timeout 900 -j 4

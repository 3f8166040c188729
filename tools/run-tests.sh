#!/bin/sh
# Builds everything with warnings as errors and runs the unit, end-to-end and benchmark smoke
# tests. The end-to-end tests start their own virtual display and session bus.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVA_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 900 -j 4 -LE e2e
# As root the end-to-end tests run in network namespaces of their own, so they can go side by side.
# WebKit ends the whole program when a helper process it starts dies before it has reported its
# process id ("readPIDFromPeer: Unexpected short read"), which was seen on a heavily loaded
# machine; an end-to-end test that fails is therefore run once more, and one that fails twice fails
# the run.
ctest --test-dir build --output-on-failure --timeout 900 -j 4 -L e2e --repeat until-pass:2

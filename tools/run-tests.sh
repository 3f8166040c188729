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
# process id ("readPIDFromPeer: Unexpected short read"). The failures of that kind that were looked
# into came from runs sharing a display number: the helper, sandboxed in a network namespace of its
# own, reaches the display only through its socket file, which another run's Xvfb had replaced
# ("cannot open display"). run-under-display.sh now locks its display number as X servers do and
# fails the test, saying so, when the display is no longer its own. An end-to-end test that fails is
# still run once more, as a guard against a helper dying for another reason on a loaded machine; one
# that fails twice fails the run, and a retry that passes is still worth reading the log of.
ctest --test-dir build --output-on-failure --timeout 900 -j 4 -L e2e --repeat until-pass:2

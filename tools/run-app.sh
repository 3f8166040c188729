#!/bin/sh
# Builds Wendmark Telva with the stand-in engine and starts it.
# The program is laid out as an application bundle, with the engine beside the main executable:
#   build-app/Wendmark Telva.app/Contents/MacOS/{quor-next,quor-next-server}
# It builds in a folder of its own, so that it never shares settings with the test build.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVA_WERROR=OFF -DTELVA_TESTS=OFF
cmake --build build-app --target quor-next standin_engine
bundle="build-app/Wendmark Telva.app/Contents/MacOS"
mkdir -p "$bundle"
cp build-app/quor-next "$bundle/quor-next"
cp build-app/quor-next-server "$bundle/quor-next-server"
exec "$bundle/quor-next" "$@"

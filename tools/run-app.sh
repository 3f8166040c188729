#!/bin/sh
# Builds Wendmark Telva with the stand-in engine and starts it.
# The program is laid out as an application bundle, with the engine beside the main executable:
#   build/Wendmark Telva.app/Contents/MacOS/{quor-next,quor-next-server}
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target quor-next standin_engine
bundle="build/Wendmark Telva.app/Contents/MacOS"
mkdir -p "$bundle"
cp build/quor-next "$bundle/quor-next"
cp build/quor-next-server "$bundle/quor-next-server"
exec "$bundle/quor-next" "$@"

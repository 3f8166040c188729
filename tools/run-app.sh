#!/bin/sh
# Builds Wendmark Telva with the stand-in engine and starts it.
# The build lays the program out as an application bundle, with the engine beside the main
# executable, in its own folder:
#   build-app/Wendmark Telva.app/Contents/MacOS/{quor-next,quor-next-server,updater-https.so}
# An engine built elsewhere is taken with TELVA_ENGINE=/path/to/quor-next-server.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVA_WERROR=OFF -DTELVA_TESTS=OFF \
  -DTELVA_ENGINE="${TELVA_ENGINE:-}"
cmake --build build-app --target bundle
exec "build-app/Wendmark Telva.app/Contents/MacOS/quor-next" "$@"

#!/bin/sh
# Runs the static checks of .clang-tidy over the program and the framework layer.
#   tools/tidy.sh [path regex, default: the sources of platform/, src/ and context/]
# clang-tidy 16 with libc++: clang cannot read libstdc++ 12's <expected>, which the tree uses.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
./tools/ensure-packages.sh clang-16 clang-tidy-16 libc++-16-dev libc++abi-16-dev
# Only the compile commands are needed; nothing is built.
cmake -S . -B build-tidy -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELVA_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-stdlib=libc++ -D_LIBCPP_ENABLE_CXX20_REMOVED_TYPE_TRAITS" -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++" >/dev/null
run-clang-tidy-16 -p build-tidy -quiet "${1:-/(platform|src|context)/}"

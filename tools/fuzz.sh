#!/bin/sh
# Builds the libFuzzer targets with clang 16 and libc++ and runs each for a while.
#   tools/fuzz.sh [seconds per target, default 60]
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
./tools/install-deps.sh
# libclang-rt-16-dev holds clang's libFuzzer and sanitizer runtimes.
./tools/ensure-packages.sh clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
# Debian's libFuzzer runtime is built against libstdc++, hence the extra library at link time;
# Boost 1.74's Asio still names std::result_of, which libc++ keeps only on request.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-stdlib=libc++ -D_LIBCPP_ENABLE_CXX20_REMOVED_TYPE_TRAITS" -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++ -Wl,-lstdc++"
targets=$(for f in tests/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
cmake --build build-fuzz --target $targets
for target in build-fuzz/tests/fuzz/*_fuzz; do
  echo "== $target for ${seconds}s"
  mkdir -p "build-fuzz/corpus/$(basename "$target")"
  "$target" -max_total_time="$seconds" -max_len=65536 "build-fuzz/corpus/$(basename "$target")"
done

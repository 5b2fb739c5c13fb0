#!/usr/bin/env bash
# The main job: installs dependencies, builds the Release tree and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
echo
echo "Built in build/release:"
find build/release -maxdepth 3 -type f \( -name '*.a' -o -perm -u+x \) \
     ! -path '*/CMakeFiles/*' ! -name '*.sh' | sort | sed 's/^/  /'

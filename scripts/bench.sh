#!/usr/bin/env bash
# Benchmark of the nightly maintenance run against the bare I/O it cannot
# avoid (the floor, scripts/bench_floor.cpp). Builds both in release form in
# build-bench/ and runs scripts/bench.py on a synthetic board under /tmp,
# which is removed afterwards.
#
#   scripts/bench.sh [areas] [files-per-area] [--pairs N] [--missing 0.25] [--announced 500000] [--keep]
#   scripts/bench.sh 100 999 --sizes 100,500,999 ...   (boards of these area counts, then side by side)
#   scripts/bench.sh --sandbox [rounds]
#
# Defaults: 20 areas of 200 files, 5 pairs. Needs python3.
# With --sandbox it measures instead what the archiver sandbox adds to one
# unpack (tests/tools/sandbox_bench.cpp): unzip extracting FILE_ID.DIZ in the
# sandbox and without it, alternating, 50 rounds of each by default.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPELLOX_SANITIZE=OFF >/dev/null
if [ "${1:-}" = "--sandbox" ]; then
  shift
  cmake --build "$BUILD" -j 2 --target pellox_sandbox_bench >/dev/null
  exec "$BUILD/pellox_sandbox_bench" "$@"
fi
cmake --build "$BUILD" -j 2 --target pellox >/dev/null
FLOOR="$BUILD/pellox_bench_floor"
if [ ! -x "$FLOOR" ] || [ scripts/bench_floor.cpp -nt "$FLOOR" ]; then
  ${CXX:-c++} -std=c++20 -O2 -Wall -Wextra -o "$FLOOR" scripts/bench_floor.cpp
fi
exec python3 scripts/bench.py --pellox "$BUILD/pellox" --floor "$FLOOR" "$@"

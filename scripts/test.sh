#!/usr/bin/env bash
# Builds the program twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole test suite in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
need_packages "${PELLOX_TEST_PACKAGES[@]}"
jobs=$(nproc 2>/dev/null || echo 2)
for cfg in build:OFF build-asan:ON; do
  dir=${cfg%%:*}; san=${cfg##*:}
  cmake -S . -B "$dir" -DPELLOX_SANITIZE="$san" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
done

#!/usr/bin/env bash
# Builds the program twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole test suite in both builds, then once in one process, shuffled.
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
# The whole unit suite once more in one process, in a shuffled order: a test that
# depends on what another one left behind fails here. The seed is printed;
# PELLOX_TEST_SEED=N repeats an order.
seed=${PELLOX_TEST_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}
echo "Shuffled run of the suite with seed $seed (repeat it: PELLOX_TEST_SEED=$seed scripts/test.sh)"
(cd build && ./pellox_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1)

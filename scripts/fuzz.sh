#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, one instrumented copy of the library)
# and runs each for the given number of seconds (default 60) on its seed
# corpus; names after the seconds (config, arj, ...) run only those targets. Fails on any finding; the crashing input is kept under
# fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
only=" $* "
CXX=${CXX:-clang++} cmake -S . -B build-fuzz -DPELLOX_FUZZ=ON -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)"
status=0
for bin in build-fuzz/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin" _fuzz)
  [ "$only" = "  " ] || [[ "$only" == *" $name "* ]] || continue
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  mkdir -p "fuzz/findings/$name"
  dict=()
  [ -f fuzz/pellox.dict ] && dict=(-dict=fuzz/pellox.dict)
  log=$(mktemp)
  if "$bin" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="fuzz/findings/$name/" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $name: ${runs:-?} runs, no finding"
  else
    echo "fuzz $name: FINDING (input kept under fuzz/findings/$name/)"
    tail -40 "$log"
    status=1
  fi
  rm -rf "$corpus" "$log"
  rmdir "fuzz/findings/$name" 2>/dev/null || true
done
exit $status

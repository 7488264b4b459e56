#!/usr/bin/env bash
# Benchmark of the web page of the file areas: writes the page of a synthetic
# board (default 100 areas of 1000 files) with a release build in
# build-bench/, loads it in headless Chromium and times the search filter for
# a few queries typed one after another: the filter's own time and the time
# until the page has been drawn with its result, against a frame of 16.7 ms.
#
#   scripts/bench-html.sh [areas] [files-per-area]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j 2 --target pellox_html_page_bench >/dev/null
dir=$(mktemp -d /tmp/pellox-html-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$BUILD/pellox_html_page_bench" "$dir/files.html" "${1:-100}" "${2:-1000}"
echo "page size: $(du -h "$dir/files.html" | cut -f1)"
python3 tests/e2e/html_page_check.py "$dir/files.html" --bench "no such" tool "tool sysop" f0012345 "" tool > "$dir/out.json"
python3 - "$dir/out.json" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
first = rows[0]
print(f"load: {first['load_ms']:.0f} ms, {first['visible']} rows visible unfiltered ({first['count']})")
print(f"{'query':<14}{'matches':>22}{'filter ms':>12}{'frame ms':>11}")
for q in dict.fromkeys(r["query"] for r in rows[1:]):
    rs = [r for r in rows[1:] if r["query"] == q]
    # The first round changes the rows; the repeats of the same text change nothing.
    f = rs[0]["filter_ms"]
    fr = rs[0]["frame_ms"]
    print(f"{q or '(empty)':<14}{rs[-1]['count']:>22}{f:>12.1f}{fr:>11.1f}")
print("filter ms: the filter's script; frame ms: typing to the frame after the filtered one was drawn")
PY
uptime

#!/usr/bin/env bash
# Benchmark of kill and trash: one area of FILES files and the four list files
# (killall.lst, nokill.lst, trashall.lst, notrash.lst) of PATTERNS lines each.
# No line removes a file, so every file is looked up in every list, to the end.
#
#   scripts/bench-killtrash.sh [files] [patterns] [rounds]   (defaults: 1000 200 5)
#
# It reports how often each list file was opened in one run (strace; the rule
# is once per run, whatever the number of files and areas) and compares the
# run's time with the same maintenance run without the lists, which is the
# floor: reading the listing and the directory costs that much anyway. The two
# runs alternate; medians are reported; a run that fails is not reported.
set -euo pipefail
cd "$(dirname "$0")/.."
FILES=${1:-1000}
PATTERNS=${2:-200}
ROUNDS=${3:-5}
BUILD=${BUILD:-build}        # BUILD_TYPE=RelWithDebInfo reuses a test build as it is
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build "$BUILD" -j2 --target pellox >/dev/null
BIN=$(cd "$BUILD" && pwd)/pellox

WORK=$(mktemp -d /tmp/pellox-bench-kt.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/files" "$WORK/trash" "$WORK/lists" "$WORK/tmp"

python3 - "$WORK" "$FILES" "$PATTERNS" <<'PY'
import os, sys
work, files, patterns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(os.path.join(work, "files", "files.bbs"), "w", newline="\r\n") as listing:
    for f in range(files):
        name = "F%05d.ZIP" % f
        with open(os.path.join(work, "files", name.lower()), "wb") as fh:
            fh.write(b"x" * 100)
        listing.write("%-12s [03] Synthetic file %d\n" % (name, f))
for lst in ("killall", "nokill", "trashall", "notrash"):
    with open(os.path.join(work, "lists", lst + ".lst"), "w", newline="\r\n") as fh:
        fh.write("; %s rules that match no file of the area\n" % lst)
        for p in range(patterns):
            fh.write("Q%04d*.[A-C]RJ, DAYS %d, MAXCOUNT 3\n" % (p, 30 + p))
PY
printf '%s 10 Synthetic\r\n' "$WORK/files" > "$WORK/flsearch.ctl"
cat > "$WORK/home/pellox.cfg" <<CFG
[SYSTEM]
BBSTYPE QBBS
AREALISTTYPE QBBS
AREALISTPATH $WORK/
LOGFILE pellox.log
LOGLEVEL FULL
TEXTWINDOW NO
[MAINTENANCE]
KILLFILE DAYS 36500
TRASHFILE DAYS 36500
TRASHPATH $WORK/trash/
[ANNOUNCE]
UPDATELIST NO
CREATEMESSAGE NO
CFG
export PELLOX="$WORK/home/" TMP="$WORK/tmp/"

# One run with the lists in the working directory, or without them.
run() {
  local with=$1
  rm -f "$WORK"/home/*.lst
  [ "$with" = 1 ] && cp "$WORK"/lists/*.lst "$WORK/home/"
  local start end rc
  start=$(date +%s.%N)
  set +e
  (cd "$WORK/home" && "$BIN" >/dev/null 2>&1)
  rc=$?
  set -e
  end=$(date +%s.%N)
  if [ "$rc" -ge 2 ]; then
    echo "pellox failed with exit code $rc; the end of its log:" >&2
    tail -20 "$WORK/home/pellox.log" >&2 || true
    exit 1
  fi
  if ! grep -q "Rated        : $FILES" "$WORK/home/pellox.log"; then
    echo "the run did not keep all $FILES files" >&2
    exit 1
  fi
  rm -f "$WORK/home/pellox.log"
  python3 -c "print($end - $start)"
}

# Opens of each list file in one run.
cp "$WORK"/lists/*.lst "$WORK/home/"
(cd "$WORK/home" && strace -f -e trace=openat -o "$WORK/strace.txt" "$BIN" >/dev/null 2>&1) || true
echo "board: 1 area x $FILES files; 4 list files x $PATTERNS patterns"
for lst in killall nokill trashall notrash; do
  echo "opens of $lst.lst in one run: $(grep -cE "[\"/]$lst.lst\""  "$WORK/strace.txt" || true)"
done

with=() without=()
for ((i = 0; i < ROUNDS; i++)); do
  without+=("$(run 0)")
  with+=("$(run 1)")
done
python3 - "$FILES" "${without[*]}" "${with[*]}" <<'PY'
import statistics, sys
files = int(sys.argv[1])
without = [float(x) for x in sys.argv[2].split()]
with_lists = [float(x) for x in sys.argv[3].split()]
a, b = statistics.median(without), statistics.median(with_lists)
print("median run without lists (floor): %.3f s" % a)
print("median run with the four lists:   %.3f s" % b)
print("kill/trash cost: %.3f s, %.1f us per file" % (b - a, (b - a) / files * 1e6))
PY

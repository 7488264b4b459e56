#!/usr/bin/env bash
# Benchmark: builds a synthetic RemoteAccess board (AREAS areas of FILES files
# each, listed in FILES.BBS, a few new files per area) and times one pellox run
# against the plain cost of reading the same files (cat of every file).
#
#   scripts/bench.sh [areas] [files-per-area]      (defaults: 40 400)
#
# Needs python3 for the binary area list. Prints both times and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
AREAS=${1:-40}
FILES=${2:-400}
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target pellox >/dev/null

WORK=$(mktemp -d /tmp/pellox-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
BOARD="$WORK/c"
mkdir -p "$BOARD/RA" "$BOARD/PELLOX"

python3 - "$BOARD" "$AREAS" "$FILES" <<'PY'
import os, struct, sys, random
board, areas, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
def counted(text, size):
    data = text.encode("cp437")
    return bytes([len(data)]) + data + bytes(size - 1 - len(data))
with open(os.path.join(board, "RA", "FILES.RA"), "wb") as ra:
    for a in range(1, areas + 1):
        d = "AREA%03d" % a
        os.makedirs(os.path.join(board, "FILES", d), exist_ok=True)
        ra.write(counted("Area %d" % a, 32) + counted("C:\\FILES\\%s\\" % d, 82) + struct.pack("<H", 10) + bytes(10))
        lines = []
        for f in range(files):
            name = "F%05d.ZIP" % (a * 1000 + f)
            # The last three arrive after the first run, as new uploads.
            target = os.path.join(board, "FILES", d) if f < files - 3 else os.path.join(board, "..", "pending", d)
            os.makedirs(target, exist_ok=True)
            with open(os.path.join(target, name), "wb") as fh:
                fh.write(os.urandom(rnd.randint(2000, 20000)))
            if f < files - 3:
                lines.append("%-12s Synthetic file %d of area %d, with a description long enough to wrap" % (name, f, a))
                lines.append("             | second description line")
        with open(os.path.join(board, "FILES", d, "FILES.BBS"), "w", newline="\r\n") as fb:
            fb.write("\n".join(lines) + "\n")
PY

printf 'New files of ~BBSNAME~\n' > "$BOARD/PELLOX/msghead.txt"
printf -- '--- end of list\n' > "$BOARD/PELLOX/msgfoot.txt"
cat > "$BOARD/PELLOX/pellox.cfg" <<'CFG'
[SYSTEM]
SYSOPNAME      Bench Sysop
BBSNAME        Bench Board
BBSADDRESS     2:999/999
BBSTYPE        RA
AREALISTTYPE   RA
AREALISTPATH   C:\RA\
LOGFILE        pellox.log
LOGLEVEL       NORMAL
TEXTWINDOW     NO
[MAINTENANCE]
UPDATEAREAFILE YES
ADDNEWFILES    YES
MISSINGDESCR   No description available
[ANNOUNCE]
UPDATELIST     YES
CREATEMESSAGE  YES
MINFILES       1
LISTFILE       pellox.old
MSGTYPE        TEXT
MSGNAME        message.txt
CFG

export PELLOX="$BOARD/PELLOX/" PELLOX_DRIVE_C="$BOARD" TMP="$WORK/"
# First run records every file (first-run rule); the timed run is a normal
# nightly run over the same board.
BIN=$(cd "$BUILD" && pwd)/pellox
cd "$BOARD/PELLOX"  # the configuration is looked for in the current directory first
"$BIN" >/dev/null 2>&1 || true
for d in "$WORK"/pending/*; do mv "$d"/* "$BOARD/FILES/$(basename "$d")/"; done
sync
start=$(date +%s.%N)
find "$BOARD/FILES" -type f -exec cat {} + >/dev/null
mid=$(date +%s.%N)
set +e
"$BIN" >/dev/null 2>&1
rc=$?
set -e
end=$(date +%s.%N)
if [ "$rc" -ge 2 ]; then
  echo "pellox failed with exit code $rc; the end of its log:" >&2
  tail -20 "$BOARD/PELLOX/pellox.log" >&2 || true
fi
python3 - "$start" "$mid" "$end" "$rc" "$AREAS" "$FILES" <<'PY'
import sys
s, m, e, rc, a, f = map(float, sys.argv[1:])
read, run = m - s, e - m
print("board: %d areas x %d files" % (a, f))
print("reading every file (cat): %.3f s" % read)
print("pellox run (exit code %d): %.3f s" % (rc, run))
print("ratio run/read: %.2f" % (run / read if read > 0 else 0))
PY

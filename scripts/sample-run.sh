#!/usr/bin/env bash
# Builds pellox and runs it on a fresh copy of the sample board (sample/board),
# twice: the first run creates the announced files list; then a new file
# arrives in the utilities area, and the second run adds it to the listing and
# announces it in the text message, a netmail message (*.MSG), echomail in a
# Hudson message base, a Squish area and a JAM echomail base; both runs write the file lists.
# Ends by showing what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source scripts/prereqs.sh
need_packages "${PELLOX_RUN_PACKAGES[@]}"

# Only the program: the demo needs no test framework.
cmake -S . -B build-run -DPELLOX_TESTS=OFF >/dev/null
cmake --build build-run -j2 --target pellox pellox_msgdump pellox_hudsondump

run=$root/build-run/sample-run
rm -rf "$run"
mkdir -p "$run"
cp -r sample/board "$run/C"
mkdir -p "$run/C/MAIL/NETMAIL"    # the tosser's netmail directory (empty)
mkdir -p "$run/C/MAIL/MSGBASE"    # the board's Hudson message base (none yet)
mkdir -p "$run/tmp"

export PELLOX_DRIVE_C=$run/C      # the board's drive C:
export PELLOX=$run/C/PELLOX       # the program's home: pellox.cfg, log, lists
export TMP=$run/tmp               # scratch directories of the runs
unset TEMP

show() {  # a DOS text file, readable on this terminal
  if command -v iconv >/dev/null; then iconv -f CP437 -t UTF-8 "$1"; else cat "$1"; fi | tr -d '\r'
}

status=0
run_pellox() {
  local expected=$1 code=0
  echo
  echo "=== pellox run $2 (board in $run/C) ==="
  (cd "$run/C" && "$root/build-run/pellox") || code=$?
  echo "=== exit code $code (expected $expected) ==="
  [ "$code" -eq "$expected" ] || status=1
}

run_pellox 1 "1: no announced files list yet, so no message"

echo
echo "=== a new file arrives: the upload processor puts NEWTOOL.ZIP into C:\\FILES\\UTIL\\ and its line into the listing ==="
cp sample/incoming/NEWTOOL.ZIP "$run/C/FILES/UTIL/"
cat sample/incoming/FILES.BBS >> "$run/C/FILES/UTIL/FILES.BBS"

run_pellox 0 "2: announces the new file"

echo
echo "=== the text message (C:\\PELLOX\\message.txt) ==="
if [ -f "$PELLOX/message.txt" ]; then show "$PELLOX/message.txt"; else echo "(none)"; status=1; fi
echo
echo "=== the netmail message (C:\\MAIL\\NETMAIL\\) ==="
"$root/build-run/pellox_msgdump" "$run/C/MAIL/NETMAIL" || status=1
echo
echo "=== the echomail in the Hudson message base (C:\\MAIL\\MSGBASE\\, board 10) ==="
"$root/build-run/pellox_hudsondump" "$run/C/MAIL/MSGBASE" || status=1
echo
echo "=== the Squish area (C:\\MAIL\\ANNOUNCE, created as announce.sqd/.sqi) ==="
"$root/build-run/pellox_msgdump" "$run/C/MAIL/announce" || status=1
echo
echo "=== the JAM echomail base (C:\\MAIL\\NEWFILES, created as newfiles.jhr/.jdt/.jdx/.jlr) ==="
"$root/build-run/pellox_msgdump" "$run/C/MAIL/newfiles" || status=1
echo
echo "=== the log's tail (C:\\PELLOX\\pellox.log) ==="
if [ -f "$PELLOX/pellox.log" ]; then show "$PELLOX/pellox.log" | tail -n 25; else echo "(none)"; fi
echo
echo "=== the rewritten listing (C:\\FILES\\UTIL\\FILES.BBS) ==="
show "$run/C/FILES/UTIL/FILES.BBS"
echo
echo "=== the file lists of the second run (C:\\PELLOX\\): the start of each ==="
for list in allfiles.txt newfiles.txt fileinfo.txt fileinfo.ans; do
  echo "--- $list"
  if [ -f "$PELLOX/$list" ]; then show "$PELLOX/$list" | head -n 14; else echo "(none)"; status=1; fi
done
echo
echo "=== the web page of the file areas (C:\\PELLOX\\files.html): open it in a browser ==="
if [ -f "$PELLOX/files.html" ]; then
  echo "$PELLOX/files.html ($(wc -c <"$PELLOX/files.html") bytes)"
  # Its picture, when Chromium is installed (the test command installs it).
  if [ -x /usr/bin/chromium ] && [ -x /usr/bin/chromedriver ] &&
     python3 tests/e2e/html_page_check.py "$PELLOX/files.html" --screenshot "$run/files.png" >/dev/null; then
    echo "its picture: $run/files.png"
  fi
else
  echo "(none)"; status=1
fi
echo
echo "=== the announced files list (C:\\PELLOX\\pellox.old) ==="
if [ -f "$PELLOX/pellox.old" ]; then show "$PELLOX/pellox.old"; else echo "(none)"; fi
exit $status

#!/usr/bin/env bash
# Builds the distribution archive pellox.dat and the language archives
# supfiles/english.arj and supfiles/deutsch.arj with arj, from the built
# programs, the sample configuration and the README.
# Usage: make-dist.sh OUTPUT-DIR PELLOX PEL386 SOURCE-DIR [STRIP]
set -euo pipefail
out=$1 pellox=$2 pel386=$3 src=$4 strip=${5:-}
stage=$out/dist-stage
rm -rf "$stage"
mkdir -p "$stage/main/supfiles" "$stage/english" "$stage/deutsch" "$out/supfiles"

cp "$src/pellox.cfg" "$stage/english/pellox.cfg"
cp "$src/README.md" "$stage/english/pellox.doc"
cp "$src/pellox.cfg" "$stage/deutsch/pellox.cfg"
cp "$src/README.md" "$stage/deutsch/pellox.dok"
(cd "$stage/english" && arj a -y -i ../main/supfiles/english.arj pellox.cfg pellox.doc >/dev/null)
(cd "$stage/deutsch" && arj a -y -i ../main/supfiles/deutsch.arj pellox.cfg pellox.dok >/dev/null)

cp "$pellox" "$stage/main/pellox"
cp "$pel386" "$stage/main/pel386"
if [ -n "$strip" ]; then "$strip" "$stage/main/pellox" "$stage/main/pel386"; fi
rm -f "$out/pellox.dat"
(cd "$stage/main" && arj a -y -i "$out/pellox.dat" pellox pel386 supfiles/english.arj supfiles/deutsch.arj >/dev/null)
cp "$stage/main/supfiles/english.arj" "$stage/main/supfiles/deutsch.arj" "$out/supfiles/"
rm -rf "$stage"

#!/usr/bin/env bash
# Builds the Debian package (a release build of the programs alone, in
# build-package/) and names it; with --lintian also checks it with lintian,
# which must report no errors.
# Usage: scripts/package.sh [--lintian]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prereqs.sh
packages=("${PELLOX_PACKAGE_PACKAGES[@]}")
[ "${1:-}" = --lintian ] && packages+=(lintian)
need_packages "${packages[@]}"
cmake -S . -B build-package -DPELLOX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-package -j "$(nproc 2>/dev/null || echo 2)"
rm -f build-package/pellox_*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/pellox_*.deb)
echo "Package: $deb"
if [ "${1:-}" = --lintian ]; then lintian --fail-on error "$deb"; fi

#!/usr/bin/env bash
# Checks that the settings are written only where they are read and applied:
# the writable accessors of the configuration (mutable_cfg, message_settings)
# and casts that take its const away appear in a source tree only under
# config/ (the reader) and run/ (the command line and start-up). Every other
# folder reads the settings through cfg() and passes what it decides as values.
# Usage: check-settings.sh [src-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here/../src}
[ -d "$src" ] || { echo "check-settings: no source tree \"$src\"" >&2; exit 2; }

pattern='(^|[^[:alnum:]_])(mutable_cfg|message_settings)[[:space:]]*\(|const_cast<[^>]*(Config|Settings|ListLayout|BoardListing)'
found=$(cd "$src" && grep -R -n -E --include='*.h' --include='*.cpp' "$pattern" . |
          sed 's|^\./||' | grep -v -E '^(config|run)/' || true)
if [ -n "$found" ]; then
  while IFS= read -r line; do
    echo "check-settings: ${line%%:*}:$(echo "$line" | cut -d: -f2): writes the settings outside config/ and run/"
  done <<< "$found"
  exit 1
fi
echo "check-settings: the settings are written only in config/ and run/"

#!/usr/bin/env bash
# Checks that the #include "..." lines of a source tree run one way: a folder
# includes only its own headers and those of the floors below it, in the order
# of scripts/layers.conf. Usage: check-layers.sh [src-dir] [order-file]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here/../src}
order=${2:-$here/layers.conf}
[ -d "$src" ] || { echo "check-layers: no source tree \"$src\"" >&2; exit 2; }
[ -f "$order" ] || { echo "check-layers: no layer order \"$order\"" >&2; exit 2; }

find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
  xargs -0 -r grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' |
  awk -v order="$order" -v src="$src/" '
    BEGIN {
      floor = 0
      while ((getline line < order) > 0) {
        sub(/#.*/, "", line)
        if (line ~ /^[[:space:]]*$/) continue
        if (line ~ /^[^:]*\/\*/) {
          # folder/* -stem ...: allowed folders
          split(line, parts, ":"); n = split(parts[1], words, /[[:space:]]+/)
          name = ""
          for (i = 1; i <= n; i++) {
            if (words[i] == "") continue
            if (name == "") { name = words[i]; sub(/\/\*$/, "", name); continue }
            stem = words[i]; sub(/^-/, "", stem); kept[name, stem] = 1
          }
          grouped[name] = 1
          n = split(parts[2], allowed, /[[:space:]]+/)
          for (i = 1; i <= n; i++) if (allowed[i] != "") group_allow[name, allowed[i]] = 1
          continue
        }
        if (line ~ /:/) {
          split(line, parts, ":"); name = parts[1]; gsub(/[[:space:]]/, "", name)
          limited[name] = 1
          n = split(parts[2], allowed, /[[:space:]]+/)
          for (i = 1; i <= n; i++) if (allowed[i] != "") allow[name, allowed[i]] = 1
          continue
        }
        floor++
        n = split(line, names, /[[:space:]]+/)
        for (i = 1; i <= n; i++) if (names[i] != "") rank[names[i]] = floor
      }
      bad = 0
    }
    {
      # file:line:#include "target"
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); lineno = rest; sub(/:.*/, "", lineno)
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      rel = file; if (index(rel, src) == 1) rel = substr(rel, length(src) + 1)
      from = rel; sub(/\/.*/, "", from)
      stem = rel; sub(/^.*\//, "", stem); sub(/\.[^.]*$/, "", stem)
      if ((from in grouped) && !((from, stem) in kept)) {
        # a file of the group that stands apart
        to = index(target, "/") ? target : from "/" target; tstem = to; sub(/\/.*/, "", to)
        sub(/^.*\//, "", tstem); sub(/\.[^.]*$/, "", tstem)
        if ((to == from && ((from, tstem) in kept)) || (to != from && !((from, to) in group_allow))) {
          printf "%s: \"%s/%s\" may not include \"%s\" (only the files listed for \"%s/*\" may)\n", rel ":" lineno, from, stem, target, from
          bad = 1; next
        }
      }
      if (index(target, "/") == 0) next          # a header of the same folder
      to = target; sub(/\/.*/, "", to)
      if (from == to) next
      where = rel ":" lineno
      if (!(from in rank)) { printf "%s: folder \"%s\" is not in the layer order\n", where, from; bad = 1; next }
      if (!(to in rank)) { printf "%s: includes \"%s\" from folder \"%s\", which is not in the layer order\n", where, target, to; bad = 1; next }
      if ((from in limited) && !((from, to) in allow)) {
        printf "%s: \"%s\" may not include \"%s\" (it stands only on its listed folders)\n", where, from, target; bad = 1; next
      }
      if (rank[to] > rank[from]) { printf "%s: \"%s\" includes \"%s\", which stands above it\n", where, from, target; bad = 1; next }
      if (rank[to] == rank[from]) { printf "%s: \"%s\" includes \"%s\" of its peer \"%s\"\n", where, from, target, to; bad = 1 }
    }
    END { exit bad }'

#!/usr/bin/env bash
# Checks the layers of the libraries: a file includes headers of its own
# layer and of the layers below it, never one above and nothing of tests/.
# The order, lowest first:
#
#   syncer/core/base
#   syncer/core/db, syncer/core/autocomplete   (side by side: neither
#                                               includes the other)
#   syncer/core/store
#   syncer/core/database
#   syncer/app/net
#   syncer/app/runtime
#   syncer/app/handlers
#   desktop/win/application
#
# Every line that starts with `#`, any blanks and `include` is read, quoted
# or angled. A name is looked up beside the including file, then under the
# root (the one include folder of the libraries); a name found in neither is
# outside the tree (the standard library, the schemas' generated headers, a
# dependency) and left alone. An include whose name cannot be read, a file
# of the libraries in no layer and an include of a file in no library all
# break the check.
#
# One pair goes against the order by design: the application makes its
# handlers and the editor's data loader asks them whether a document is safe
# to open, so those two files of runtime/ include handlers/handlers.h.
#
# Usage: check_layers.sh [root]   (the root defaults to this tree's)
# Prints each include that breaks the order and exits 1 when there is one.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

layers="syncer/core/base syncer/core/db syncer/core/autocomplete syncer/core/store
syncer/core/database syncer/app/net syncer/app/runtime syncer/app/handlers
desktop/win/application"
allowed_up="syncer/app/runtime/application.cc syncer/app/handlers/handlers.h
syncer/app/runtime/js_syncer_loader.cc syncer/app/handlers/handlers.h"

sources=$(find syncer desktop/win/application -type f \( -name '*.h' -o -name '*.cc' \) \
  2>/dev/null | sort)
[ -n "$sources" ] || { echo "check_layers: no sources under $(pwd)"; exit 1; }

# Each file of the tree, for the lookups, then the sources to read.
find . -path './build*' -prune -o -path './.*' -prune -o -type f -print | sed 's|^\./||' |
awk -v layers="$layers" -v allowed_up="$allowed_up" -v sources="$sources" '
function rank_of(path,    i) {
  for (i = 1; i <= nlayers; i++)
    if (index(path, layer[i] "/") == 1) return rank[i];
  return -1;
}
function layer_of(path,    i) {
  for (i = 1; i <= nlayers; i++)
    if (index(path, layer[i] "/") == 1) return layer[i];
  return "";
}
# The path with "." and ".." parts taken out; "" when it climbs above the
# root.
function normal(path,    n, part, i, out, depth, stack) {
  n = split(path, part, "/");
  depth = 0;
  for (i = 1; i <= n; i++) {
    if (part[i] == "" || part[i] == ".") continue;
    if (part[i] == "..") {
      if (depth == 0) return "";
      depth--;
      continue;
    }
    stack[++depth] = part[i];
  }
  out = "";
  for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") stack[i];
  return out;
}
function dir_of(path) {
  if (path !~ /\//) return "";
  sub(/\/[^\/]*$/, "", path);
  return path;
}
function report(file, line, text, why) {
  printf "%s:%d: %s (%s)\n", file, line, text, why;
  bad = 1;
}
BEGIN {
  nlayers = split(layers, layer, /[ \n]+/);
  # db and autocomplete share a rank: neither may include the other.
  r = 0;
  for (i = 1; i <= nlayers; i++) {
    if (layer[i] != "syncer/core/autocomplete") r++;
    rank[i] = r;
  }
  n = split(allowed_up, up, /[ \n]+/);
  for (i = 1; i + 1 <= n; i += 2) exception[up[i] " " up[i + 1]] = 1;
}
{ exists[$0] = 1; }
END {
  nsources = split(sources, source, "\n");
  for (s = 1; s <= nsources; s++) {
    file = source[s];
    from = layer_of(file);
    if (from == "") {
      if (file ~ /^syncer\//) report(file, 0, file, "a file of the libraries in no layer");
      continue;
    }
    line = 0;
    while ((getline text < file) > 0) {
      line++;
      if (text !~ /^[ \t]*#[ \t]*include/) continue;
      rest = text;
      sub(/^[ \t]*#[ \t]*include[ \t]*/, "", rest);
      gsub(/\/\*[^*]*\*\//, "", rest);
      sub(/^[ \t]*/, "", rest);
      if (rest ~ /^"[^"]+"/) {
        name = substr(rest, 2, index(substr(rest, 2), "\"") - 1);
        quoted = 1;
      } else if (rest ~ /^<[^>]+>/) {
        name = substr(rest, 2, index(rest, ">") - 2);
        quoted = 0;
      } else {
        report(file, line, text, "an include whose name cannot be read");
        continue;
      }
      target = "";
      if (quoted) {
        beside = normal(dir_of(file) "/" name);
        if (beside != "" && (beside in exists)) target = beside;
      }
      if (target == "") {
        under_root = normal(name);
        if (under_root != "" && (under_root in exists)) target = under_root;
      }
      if (target == "") continue;
      if (target ~ /^tests\//) {
        report(file, line, text, "includes tests/ from a library");
        continue;
      }
      if (target ~ /^proto\//) continue;
      to = layer_of(target);
      if (to == "") {
        report(file, line, text, "includes " target ", which is in no library");
        continue;
      }
      if (to == from || rank_of(target) < rank_of(file)) continue;
      if ((file " " target) in exception) continue;
      report(file, line, text, from " includes " to ", which is not below it");
    }
    close(file);
  }
  exit bad;
}' || {
  echo "the libraries: includes against the layer order (see scripts/check_layers.sh)"
  exit 1
}
echo "the libraries: every include keeps the layer order"

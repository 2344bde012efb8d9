#!/usr/bin/env bash
# Checks the layers of syncer/core: a file of a layer includes the headers
# of its own layer and of the layers below it, never one above. The order:
#
#   base  <  db, autocomplete  <  store  <  database
#
# db and autocomplete stand side by side: neither includes the other.
# Prints each include that breaks the order and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  case "$1" in
    base) echo "base" ;;
    db) echo "base db" ;;
    autocomplete) echo "base autocomplete" ;;
    store) echo "base db autocomplete store" ;;
    database) echo "base db autocomplete store database" ;;
    *) return 1 ;;
  esac
}

bad=0
for layer in base db autocomplete store database; do
  ok=$(allowed "$layer")
  while IFS=: read -r file _ included; do
    target=$(sed -E 's|.*"syncer/core/([a-z_]+)/.*|\1|' <<<"$included")
    if ! grep -qw "$target" <<<"$ok"; then
      echo "$file includes $target from the $layer layer: ${included#*#include }"
      bad=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cc' '#include "syncer/core/' "syncer/core/$layer" || true)
done
if [ "$bad" -ne 0 ]; then
  echo "syncer/core: includes against the layer order (see scripts/check_layers.sh)"
  exit 1
fi
echo "syncer/core: every include keeps the layer order"

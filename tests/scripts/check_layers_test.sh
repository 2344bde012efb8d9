#!/usr/bin/env bash
# Runs scripts/check_layers.sh on small trees of fixture files: each case
# adds one file holding one include to a tree that passes, and says whether
# the check must pass or fail on it.
set -euo pipefail
check="${CHECK:-$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layers.sh}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree every case starts from: one header per layer and one of tests/.
base_tree() {
  rm -rf "$work/tree"
  local f
  for f in syncer/core/base/id.h syncer/core/db/db.h syncer/core/autocomplete/autocomplete.h \
    syncer/core/store/storage.h syncer/core/database/database.h syncer/app/net/api.h \
    syncer/app/runtime/application.h syncer/app/handlers/handlers.h \
    desktop/win/application/applicationbridge.h tests/testing/test_store.h bench/bench.h; do
    mkdir -p "$work/tree/$(dirname "$f")"
    printf '#include <string>\n#include "syncer.pb.h"\n' >"$work/tree/$f"
  done
}

# expect file line
cases=(
  'pass|syncer/core/store/x.cc|#include "syncer/core/base/id.h"'
  'pass|syncer/core/store/x.cc|#include "../base/id.h"'
  'pass|syncer/core/store/x.cc|#include "storage.h"'
  'pass|syncer/core/database/x.cc|#include <syncer/core/db/db.h>'
  'pass|syncer/app/handlers/x.cc|#include "syncer/app/runtime/application.h"'
  'pass|syncer/app/runtime/application.cc|#include "syncer/app/handlers/handlers.h"'
  'pass|desktop/win/application/x.cc|#include "syncer/app/handlers/handlers.h"'
  'pass|syncer/core/base/x.cc|#include "leveldb/slice.h"'
  'fail|syncer/core/base/x.h|#include "syncer/core/store/storage.h"'
  'fail|syncer/core/base/x.h|# include "syncer/core/store/storage.h"'
  'fail|syncer/core/base/x.h|#  include  "syncer/core/store/storage.h"'
  'fail|syncer/core/base/x.h|	#	include "syncer/core/store/storage.h"'
  'fail|syncer/core/base/x.h|#include <syncer/core/store/storage.h>'
  'fail|syncer/core/base/x.h|#include "../store/storage.h"'
  'fail|syncer/core/base/x.h|#include "./../../core/store/storage.h"'
  'fail|syncer/core/base/x.h|#include /* up */ "syncer/core/store/storage.h"'
  'fail|syncer/core/db/x.cc|#include "syncer/core/autocomplete/autocomplete.h"'
  'fail|syncer/core/autocomplete/x.cc|#include "../db/db.h"'
  'fail|syncer/core/store/x.cc|#include "syncer/app/net/api.h"'
  'fail|syncer/core/database/x.cc|#include "desktop/win/application/applicationbridge.h"'
  'fail|syncer/core/store/x.cc|#include "tests/testing/test_store.h"'
  'fail|syncer/app/handlers/x.cc|#include <tests/testing/test_store.h>'
  'fail|syncer/core/store/x.cc|#include "bench/bench.h"'
  'fail|syncer/app/net/x.cc|#include "syncer/app/runtime/application.h"'
  'fail|syncer/app/runtime/x.cc|#include "syncer/app/handlers/handlers.h"'
  'fail|syncer/app/handlers/x.cc|#include "desktop/win/application/applicationbridge.h"'
  'fail|syncer/core/base/x.h|#include HEADER_NAME'
  'fail|syncer/app/x.h|#include <string>'
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r expect file line <<<"$c"
  base_tree
  mkdir -p "$work/tree/$(dirname "$file")"
  printf '%s\n' "$line" >>"$work/tree/$file"
  if bash "$check" "$work/tree" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "expected $expect, got $got: $file: $line"
    cat "$work/out"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "check_layers.sh: ${#cases[@]} cases as expected"
exit "$failed"

#!/usr/bin/env bash
# Runs every test suite of the build made by scripts/setup.sh, then each fuzz
# target for a bounded time when the build has them.
#
# Environment:
#   BUILD_DIR          build folder (default: build)
#   TSAN_BUILD_DIR     the ThreadSanitizer build, run when it exists
#                      (default: build-tsan)
#   FUZZ_SECONDS       seconds per fuzz target (default: 60)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}

# ctest names the tests that skipped themselves but not why: each one's
# reason, from the run's log.
show_skip_reasons() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk '/^\[ RUN      \] / { name = $4 }
       /: Skipped$/ { if ((getline reason) > 0) print "skipped " name ": " reason }' "$log"
}

ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
show_skip_reasons "$BUILD_DIR"

if [ -f "$TSAN_BUILD_DIR/CTestTestfile.cmake" ]; then
  echo "ThreadSanitizer build:"
  ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure -j"$(nproc)"
  show_skip_reasons "$TSAN_BUILD_DIR"
fi

# The fuzz targets run side by side, each for FUZZ_SECONDS, with its output
# in $BUILD_DIR/fuzz-logs; a target that finds a crash fails the run and its
# log is printed.
shopt -s nullglob
mkdir -p "$BUILD_DIR/fuzz-logs"
pids=()
names=()
for fuzzer in "$BUILD_DIR"/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$BUILD_DIR/fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  if [ -d "fuzz/corpus/$name" ]; then seeds=("fuzz/corpus/$name"); fi
  echo "fuzzing $name for ${FUZZ_SECONDS}s"
  "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    >"$BUILD_DIR/fuzz-logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    log="$BUILD_DIR/fuzz-logs/${names[$i]}.log"
    runs=$(grep -a -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" || true)
    # The last coverage figures: edges (cov) and features (ft) reached. A
    # target whose code under test carries no coverage instrumentation
    # shows only the harness's few.
    coverage=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    echo "fuzz ${names[$i]}: ok (${runs#stat::}, ${coverage:-no coverage figures})"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -n 60 "$BUILD_DIR/fuzz-logs/${names[$i]}.log"
    failed=1
  fi
done
exit $failed

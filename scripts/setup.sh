#!/usr/bin/env bash
# Installs the dependencies, configures and builds the library, its tests and
# (when asked) the benchmarks and fuzz targets, then runs the main command:
# the stand-in host program syncs a generated account from the loopback fake
# of the service into a fresh replica folder, saves one local edit and
# prints what it did.
#
# Environment:
#   BUILD_DIR        build folder (default: build)
#   SYNCER_SANITIZE  ON to build with AddressSanitizer + UBSan (CI does)
#   SYNCER_FUZZ      ON to build the libFuzzer targets (switches to clang)
#   SYNCER_BENCH     ON to build the benchmarks
#   SYNCER_WERROR    ON to fail the build on any warning (CI does)
#   SYNCER_TSAN      ON to build, in a second folder, the suites of the
#                    threaded folders with ThreadSanitizer (clang; CI does)
#   TSAN_BUILD_DIR   that folder (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=${SYNCER_SANITIZE:-OFF}
FUZZ=${SYNCER_FUZZ:-OFF}
BENCH=${SYNCER_BENCH:-OFF}
TSAN=${SYNCER_TSAN:-OFF}
WERROR=${SYNCER_WERROR:-OFF}
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}

compilers=()
if [ "$FUZZ" = "ON" ]; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
build_type=Release
if [ "$SANITIZE" = "ON" ]; then build_type=Debug; fi

# As many jobs as there are cores, and no more compiles and links at once
# than the memory available now holds (scripts/build_jobs.sh); Ninja keeps
# each kind within its bound.
read -r jobs compile_jobs link_jobs < <(bash scripts/build_jobs.sh)
echo "build jobs: $jobs ($compile_jobs compiles and $link_jobs links at once at most)"
pools=(-DSYNCER_COMPILE_JOBS="$compile_jobs" -DSYNCER_LINK_JOBS="$link_jobs")
# Ninja for a new build folder; one configured before keeps its generator.
generator() {
  if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null; then echo "-GNinja"; fi
}

cmake -S . -B "$BUILD_DIR" $(generator "$BUILD_DIR") -DCMAKE_BUILD_TYPE=$build_type \
  -DSYNCER_SANITIZE="$SANITIZE" -DSYNCER_FUZZ="$FUZZ" -DSYNCER_BENCH="$BENCH" \
  -DSYNCER_WERROR="$WERROR" "${pools[@]}" "${compilers[@]}"
cmake --build "$BUILD_DIR" -j"$jobs"

if [ "$TSAN" = "ON" ]; then
  cmake -S . -B "$TSAN_BUILD_DIR" $(generator "$TSAN_BUILD_DIR") -DCMAKE_BUILD_TYPE=Debug -DSYNCER_TSAN=ON \
    -DSYNCER_WERROR="$WERROR" "${pools[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$TSAN_BUILD_DIR" -j"$jobs"
fi

# The main command. It prints its summary; its log (the core's lines) goes
# to kavo.log in the data directory, shown when the run fails. The
# waits are long enough for a sanitizer build on a loaded machine.
host="$BUILD_DIR/desktop/host/syncer_host"
if [ -x "$host" ]; then
  replica="$BUILD_DIR/host-run"
  rm -rf "$replica"
  if ! "$host" --dir "$replica" --timeout 600; then
    tail -n 40 "$replica/kavo.log"
    exit 1
  fi
fi

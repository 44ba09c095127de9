#!/usr/bin/env bash
# The whole suite: the normal build under CTest, then the sanitizer builds of
# the libraries without windows, then short fuzz runs.  Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
QUICK=${QUICK:-}
FUZZ_SECONDS=${VV_FUZZ_SECONDS:-10}
passed=0
failed=0
status=0

# ctest_stage NAME BUILD_DIR [cmake args...]
ctest_stage() {
  local name=$1 dir=$2; shift 2
  echo "=== $name: configure and build in $dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; echo "$name: configure failed"; failed=$((failed + 1)); status=1; return
  fi
  if ! cmake --build "$dir" -j "$JOBS"; then
    echo "$name: build failed"; failed=$((failed + 1)); status=1; return
  fi
  echo "=== $name: tests"
  local log="$dir/ctest.log"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local total fails
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$log" | tail -n 1)
  fails=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  if [ -n "$total" ]; then
    passed=$((passed + total - fails)); failed=$((failed + fails))
  elif ! grep -q 'No tests were found' "$log"; then
    failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
}

ctest_stage "normal build" build

if [ -z "$QUICK" ]; then
  ctest_stage "address and undefined-behaviour sanitizers" build-asan -DVV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
  ctest_stage "thread sanitizer" build-tsan -DVV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo

  echo "=== fuzz targets ($FUZZ_SECONDS s each)"
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >build-fuzz.configure.log 2>&1 \
     && cmake --build build-fuzz -j "$JOBS"; then
    for f in build-fuzz/fuzz/*; do
      [ -x "$f" ] && [ -f "$f" ] || continue
      name=$(basename "$f")
      corpus="build-fuzz/corpus/$name"
      rm -rf "$corpus"; mkdir -p "$corpus"
      seeds=$(cat "build-fuzz/fuzz/$name.seeds" 2>/dev/null || true)
      if [ -n "$seeds" ]; then bash "$seeds" "$corpus" >/dev/null 2>&1 || echo "$name: seed script failed"; fi
      if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"build-fuzz/$name.log" 2>&1; then
        echo "fuzz $name: clean"; passed=$((passed + 1))
      else
        tail -n 40 "build-fuzz/$name.log"; echo "fuzz $name: FAILED"; failed=$((failed + 1)); status=1
      fi
    done
  else
    cat build-fuzz.configure.log; echo "fuzz build failed"; failed=$((failed + 1)); status=1
  fi
fi

echo "suite: $passed passed, $failed failed"
exit $status

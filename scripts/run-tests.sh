#!/usr/bin/env bash
# The whole suite: the shipped programs in the normal build, then the whole
# project and all its tests built with the address and undefined-behaviour
# sanitizers under CTest, the thread-sanitizer build of the pipe and thread
# tests, then short fuzz runs.  Every test runs in the sanitizer build, so
# the normal build's own test run would repeat it; QUICK=1 runs just that
# (the normal build and its tests).  Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
QUICK=${QUICK:-}
FUZZ_SECONDS=${VV_FUZZ_SECONDS:-10}
passed=0
failed=0
status=0

# build_stage NAME BUILD_DIR TARGET [cmake args...]: configure and build;
# fails the suite and returns 1 when either fails.
build_stage() {
  local name=$1 dir=$2 target=$3; shift 3
  echo "=== $name: configure and build in $dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; echo "$name: configure failed"; failed=$((failed + 1)); status=1; return 1
  fi
  if ! cmake --build "$dir" -j "$JOBS" --target "$target"; then
    echo "$name: build failed"; failed=$((failed + 1)); status=1; return 1
  fi
}

# ctest_stage NAME BUILD_DIR TARGET [cmake args...]
# TARGET "all" builds everything; "vv_tests" only the stage's test programs.
ctest_stage() {
  local name=$1 dir=$2 target=$3; shift 3
  local start=$SECONDS
  build_stage "$name" "$dir" "$target" "$@" || return
  local built=$SECONDS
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
  echo "=== $name: built in $((built - start)) s, tested in $((SECONDS - built)) s"
}

# fuzz_one PROGRAM: seeds a fresh corpus, runs the target, leaves
# PROGRAM.result holding "clean" or "FAILED".  A run whose log holds a
# sanitizer's report failed, whatever its exit code.
fuzz_one() {
  local f=$1 name corpus seeds
  name=$(basename "$f")
  corpus="build-fuzz/corpus/$name"
  rm -rf "$corpus"; mkdir -p "$corpus"
  seeds=$(cat "build-fuzz/fuzz/$name.seeds" 2>/dev/null || true)
  if [ -n "$seeds" ]; then bash "$seeds" "$corpus" >/dev/null 2>&1 || echo "$name: seed script failed"; fi
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"build-fuzz/$name.log" 2>&1 &&
     ! grep -qE 'runtime error:|(ERROR|WARNING): [A-Za-z]*Sanitizer|ERROR: libFuzzer|SUMMARY: [A-Za-z]*Sanitizer' "build-fuzz/$name.log"; then
    echo clean >"build-fuzz/$name.result"
  else
    echo FAILED >"build-fuzz/$name.result"
  fi
}

if [ -n "$QUICK" ]; then
  ctest_stage "normal build" build all
else
  start=$SECONDS
  build_stage "normal build (the shipped programs)" build vv_programs &&
    echo "=== normal build: built in $((SECONDS - start)) s"
  # The sanitizer and fuzz builds: -O1 keeps the real-time tests near their
  # pace, line tables (-g1) are all a report needs and cost far less to build.
  small=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
  ctest_stage "address and undefined-behaviour sanitizers" build-asan all \
    -DVV_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo "${small[@]}"
  # The threads and pipes, whose races the address build cannot see.
  ctest_stage "thread sanitizer" build-tsan vv_tests -DVV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo "${small[@]}"

  echo "=== fuzz targets ($FUZZ_SECONDS s each, $JOBS at a time)"
  start=$SECONDS
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${small[@]}" >build-fuzz.configure.log 2>&1 \
     && cmake --build build-fuzz -j "$JOBS" --target vv_fuzzers; then
    built=$SECONDS
    export FUZZ_SECONDS
    export -f fuzz_one
    rm -f build-fuzz/*.result
    for f in build-fuzz/fuzz/*; do
      [ -x "$f" ] && [ -f "$f" ] && printf '%s\0' "$f"
    done | xargs -0 -r -n 1 -P "$JOBS" bash -c 'fuzz_one "$1"' fuzz_one
    for f in build-fuzz/fuzz/*; do
      [ -x "$f" ] && [ -f "$f" ] || continue
      name=$(basename "$f")
      if [ "$(cat "build-fuzz/$name.result" 2>/dev/null)" = clean ]; then
        echo "fuzz $name: clean"; passed=$((passed + 1))
      else
        tail -n 40 "build-fuzz/$name.log"; echo "fuzz $name: FAILED"; failed=$((failed + 1)); status=1
      fi
    done
    echo "=== fuzz targets: built in $((built - start)) s, run in $((SECONDS - built)) s"
  else
    cat build-fuzz.configure.log; echo "fuzz build failed"; failed=$((failed + 1)); status=1
  fi
fi

echo "suite: $passed passed, $failed failed"
exit $status

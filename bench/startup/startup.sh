#!/usr/bin/env bash
# Start-up to visible window: starts the real program with an empty profile
# N times and reports the time from the start of the process to the window
# being shown (measured from outside), then closes it.
# Usage: bench/startup/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-20}
bin="$(cd "$build/bin" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
times=()
for i in $(seq "$runs"); do
  rm -rf "$work/config" "$work/run"; mkdir -p "$work/config" "$work/run"; chmod 700 "$work/run"
  start=$(date +%s%N)
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    VELVANNE_AUDIO_DEVICE=null VELVANNE_STARTUP_MARK=1 "$bin/velvanne" 2>"$work/err" &
  pid=$!
  until grep -q "window shown" "$work/err" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/err"; exit 1; }
    sleep 0.001
  done
  end=$(date +%s%N)
  kill -TERM "$pid"; wait "$pid" || true
  times+=($(( (end - start) / 1000000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start-up to visible window over $runs runs: median ${sorted[$((runs / 2))]} ms, min ${sorted[0]} ms, max ${sorted[$((runs - 1))]} ms"

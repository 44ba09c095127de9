#!/usr/bin/env bash
# Adding N small tagged files (MediaInfo and the tag reader for each) against
# the mediainfo command reading the same files in one run, side by side.
# Velvanne adds its command-line files before its window shows, so the
# adding time is the time to the shown window with the files minus the time
# without them.
# Usage: bench/player/addfiles.sh [BUILD_DIR] [FILES] [RUNS]
set -euo pipefail
build=${1:-build}
count=${2:-10000}
runs=${3:-3}
bin="$(cd "$build/bin" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/music"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.5" -c:a libmp3lame -b:a 64k \
  -metadata title="A Title" -metadata artist="An Artist" -metadata album="An Album" "$work/one.mp3"
for i in $(seq -w 1 "$count"); do cp "$work/one.mp3" "$work/music/$i.mp3"; done
files=("$work"/music/*.mp3)

now() { date +%s%N; }
shown_after() {  # runs velvanne with "$@" and prints ms until its window shows
  rm -rf "$work/config" "$work/run"; mkdir -p "$work/config" "$work/run"; chmod 700 "$work/run"
  local start end pid
  rm -f "$work/err"
  start=$(now)
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    VELVANNE_AUDIO_DEVICE=null VELVANNE_STARTUP_MARK=1 VELVANNE_MESSAGEBOX=stderr "$bin/velvanne" "$@" 2>"$work/err" &
  pid=$!
  until grep -q "window shown" "$work/err" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/err" >&2; exit 1; }
    sleep 0.005
  done
  end=$(now)
  kill -TERM "$pid"; wait "$pid" || true
  echo $(( (end - start) / 1000000 ))
}

# Warm the page cache once.
cat "${files[@]}" >/dev/null
for r in $(seq "$runs"); do
  start=$(now)
  mediainfo --Legacy --Inform="Audio;%Duration/String3%|%BitRate/String%|%Channel(s)/String%|%Codec/String%|%SamplingRate%\n" \
    "${files[@]}" >/dev/null
  mi=$(( ($(now) - start) / 1000000 ))
  base=$(shown_after)
  with=$(shown_after "${files[@]}")
  added=$(( with - base ))
  echo "run $r: mediainfo command ${mi} ms, velvanne adding ${added} ms (start-up ${base} ms), ratio $(awk "BEGIN{printf \"%.2f\", $added/$mi}")"
done

#!/usr/bin/env bash
# Velvanne adding N MP3s with 100 KB covers from its command line, from the
# start of the process until the playlist is saved, against the mediainfo
# command reading the same files in the same run.  Every saved row must hold
# the duration, bit rate, channels, codec and sampling rate the command
# gives for its file.
# Usage: bench/player/addfiles.sh [BUILD_DIR] [FILES] [RUNS]   (FILES=500 is a quick mode)
set -euo pipefail
build=${1:-build}
count=${2:-10000}
runs=${3:-3}
bin="$(cd "$build/bin" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/music" "$work/kinds"

# A 100 KB cover (noise does not compress) and a few kinds of MP3 around it.
ffmpeg -loglevel error -f lavfi -i "nullsrc=s=300x300,geq=random(1)*255:128:128" -frames:v 1 -q:v 2 "$work/cover.jpg"
kinds=("-b:a 128k" "-b:a 64k -ac 1" "-q:a 4" "-q:a 7 -ar 22050" "-b:a 192k -ar 48000" "-q:a 2 -ac 1 -ar 32000")
k=0
for args in "${kinds[@]}"; do
  # shellcheck disable=SC2086
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((300 + k * 50)):duration=$((2 + k))" -i "$work/cover.jpg" \
    -map 0 -map 1 -c:a libmp3lame $args -c:v copy -id3v2_version 3 -metadata:s:v title="Album cover" \
    -metadata:s:v comment="Cover (front)" -metadata title="Title $k" -metadata artist="An Artist" \
    -metadata album="An Album" "$work/kinds/$k.mp3"
  k=$((k + 1))
done
# One process writes all copies (a cp a file is slow on a loaded machine).
/usr/bin/python3 - "$work" "$count" "${#kinds[@]}" <<'PY'
import shutil, sys
work, count, kinds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
width = len(str(count))
for i in range(1, count + 1):
    shutil.copyfile(f"{work}/kinds/{i % kinds}.mp3", f"{work}/music/{i:0{width}d}.mp3")
PY
# Written out before timing: a first start saves its new profile with fsync,
# which waits behind a gigabyte of copies still in writeback.
sync
files=("$work"/music/*.mp3)
inform="Audio;%Duration/String3%|%BitRate/String%|%Channel(s)/String%|%Codec/String%|%SamplingRate%\n"

now() { date +%s%N; }
# Runs velvanne with the files and prints "ms until the first painted
# window" and "ms until it reports them saved", both from the spawn.
add_all() {
  rm -rf "$work/config" "$work/run"; mkdir -p "$work/config" "$work/run"; chmod 700 "$work/run"
  local out
  out=$(XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    VELVANNE_AUDIO_DEVICE=null VELVANNE_STARTUP_MARK=1 VELVANNE_MESSAGEBOX=stderr \
    python3 "$here/../startup/timed_start.py" "$work/err" 0 "window shown" "command-line files added and saved" \
    -- "$bin/velvanne" "${files[@]}") || { cat "$work/err" >&2; exit 1; }
  echo "$out" | cut -d' ' -f1-2
}

# The saved rows' technical fields against the command's lines, in order.
check_rows() {
  local playlist
  playlist=$(head -1 "$work/config/Velvanne/playlists.dat" | tr -d '\r' | sed 's/^\xEF\xBB\xBF//' | cut -d'|' -f2)
  tr -d '\r' <"$playlist" | sed 's/^\xEF\xBB\xBF//' | grep -v '^#' | cut -d'|' -f5-9 >"$work/rows"
  mediainfo --Legacy --Inform="$inform" "${files[@]}" | sed '/^$/d' >"$work/expected"
  if ! cmp -s "$work/rows" "$work/expected"; then
    echo "rows differ from the mediainfo command:" >&2
    diff "$work/rows" "$work/expected" | head -20 >&2
    exit 1
  fi
  echo "all $(wc -l <"$work/rows") rows identical to the mediainfo command"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
cat "${files[@]}" >/dev/null  # warm the page cache once
for r in $(seq "$runs"); do
  start=$(now)
  mediainfo --Legacy --Inform="$inform" "${files[@]}" >/dev/null
  mi=$(( ($(now) - start) / 1000000 ))
  out=$(add_all)
  read -r first vv <<<"$out"
  echo "run $r: mediainfo command ${mi} ms, velvanne start to saved playlist ${vv} ms" \
    "(first painted window after ${first} ms)," \
    "ratio $(awk "BEGIN{printf \"%.3f\", $vv/$mi}") (load $(cut -d' ' -f1 /proc/loadavg))"
done
check_rows

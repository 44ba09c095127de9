#!/usr/bin/env bash
# Start-up to the first painted window, with an empty profile (the
# baseline) and with a profile holding one playlist of 100,000 entries, run
# by turns in the same run.  Starts the real program, measures from outside
# the time from the spawn of the process to its "window shown" line (written
# once the window's first exposure has been painted), reads its resident and
# peak memory from /proc once the window is up, then closes it.
# Usage: bench/startup/startup.sh [BUILD_DIR] [RUNS] [ENTRIES]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
entries=${3:-100000}
bin="$(cd "$build/bin" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A playlist as the program writes it: UTF-8 with BOM, CR LF, 11 fields.
make_playlist() {
  local profile=$1
  mkdir -p "$profile"
  printf 'Default|%s/playlist.dat|-1\r\n' "$profile" >"$profile/playlists.dat"
  python3 - "$profile/playlist.dat" "$entries" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as f:
    f.write(b"\xef\xbb\xbf")
    for i in range(n):
        artist, album = f"Artist {i // 120}", f"Album {i // 12} ({1970 + i % 50})"
        ms = 120000 + (i * 7919) % 300000
        dur = f"00:{ms // 60000:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"
        fields = [f"/home/user/Music/{artist}/{album}/{i % 12 + 1:02d} - Song Title Number {i}.mp3",
                  artist, album, f"Song Title Number {i}", dur, f"{128 + i % 193} kb/s", "2",
                  "MPEG Audio", "44100", str(i % 5), "0"]
        f.write(("|".join(fields) + "\r\n").encode())
PY
}
make_playlist "$work/big/Velvanne"
rm -f "$work/big/Velvanne/settings.ini"

# One start: prints "ms rss_kb peak_kb", timed from just before the spawn
# to the "window shown" line, the memory read once the queued start-up
# work has settled for a second.
start_once() {
  local config=$1
  rm -rf "$work/run"; mkdir -p "$work/run"; chmod 700 "$work/run"
  XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    VELVANNE_AUDIO_DEVICE=null VELVANNE_STARTUP_MARK=1 \
    python3 "$here/timed_start.py" "$work/err" 1 "window shown" -- "$bin/velvanne" ||
    { cat "$work/err" >&2; exit 1; }
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -a e_ms e_rss e_peak b_ms b_rss b_peak
for i in $(seq "$runs"); do
  rm -rf "$work/empty"; mkdir -p "$work/empty"
  read -r ms rss peak < <(start_once "$work/empty")
  e_ms+=("$ms"); e_rss+=("$rss"); e_peak+=("$peak")
  # The program rewrites the playlist on close; the same bytes come back.
  read -r ms rss peak < <(start_once "$work/big")
  b_ms+=("$ms"); b_rss+=("$rss"); b_peak+=("$peak")
done
em=$(median "${e_ms[@]}"); bm=$(median "${b_ms[@]}")
er=$(median "${e_rss[@]}"); br=$(median "${b_rss[@]}")
ep=$(median "${e_peak[@]}"); bp=$(median "${b_peak[@]}")
echo "start-up to the first painted window, median of $runs runs each, taken by turns:"
echo "  empty profile:      $em ms, resident $((er / 1024)) MB, peak $((ep / 1024)) MB"
echo "  $entries entries: $bm ms, resident $((br / 1024)) MB, peak $((bp / 1024)) MB"
echo "  difference:         +$((bm - em)) ms, resident +$(( (br - er) / 1024 )) MB ($(( (br - er) * 1024 / entries )) bytes an entry), peak +$(( (bp - ep) / 1024 )) MB"
echo "  ratio of times:     $(awk -v a="$bm" -v b="$em" 'BEGIN {printf "%.2f", a / b}')x"

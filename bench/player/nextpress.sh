#!/usr/bin/env bash
# The Next button in the real program after it has added FILES files from
# its command line, beside the same after a 20-file add: from the press to
# the next track playing (the track list selects the started row once the
# engine plays it) and to the end of the click's handling (which waits
# 100 ms after every start), for the first press after the add was saved
# and for the presses after it; and presses while the add still runs.  The
# button gets its mouse events inside the running program from a small
# library it is started with (LD_PRELOAD, libvv_nextpress.so from
# `--target benchmarks`), timed from the moment the press is sent.  Order
# "Shuffle" after the add (the add starts the last row, after which
# "Normal" has none), "Normal" during it.
# Usage: bench/player/nextpress.sh [BUILD_DIR] [FILES] [RUNS] [PRESSES]
set -euo pipefail
build=${1:-build}
count=${2:-10000}
runs=${3:-5}
presses=${4:-3}
bin="$(cd "$build/bin" && pwd)"
driver="$(cd "$build/bench" && pwd)/libvv_nextpress.so"
[ -f "$driver" ] || { echo "build the target vv_nextpress (or benchmarks) first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/kinds"
py=/usr/bin/python3

# A few kinds of 30-second MP3, each copy with its own ID3v2 title.
for k in 0 1 2 3 4; do
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$((300 + k * 50)):duration=30" \
    -c:a libmp3lame -b:a 16k -ar 22050 -ac 1 -id3v2_version 0 -write_id3v1 0 "$work/kinds/$k.mp3"
done
$py - "$work" "$count" <<'PY'
import glob, os, struct, sys
work, count = sys.argv[1], int(sys.argv[2])
kinds = [open(k, "rb").read() for k in sorted(glob.glob(f"{work}/kinds/*.mp3"))]
def frame(fid, text):
    body = b"\x03" + text.encode()
    return fid + struct.pack(">I", len(body)) + b"\0\0" + body
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
for name, n in (("big", count), ("small", 20)):
    os.makedirs(f"{work}/{name}")
    for i in range(n):
        frames = frame(b"TIT2", f"Track {i:06d}") + frame(b"TPE1", "An Artist") + frame(b"TALB", "An Album")
        with open(f"{work}/{name}/{i:06d}.mp3", "wb") as f:
            f.write(b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames + kinds[i % len(kinds)])
PY
sync

# Runs the program on a folder's files and presses Next PRESSES times:
# "during" from a second into the add, "after" once the add was saved.
# Prints one line per press: "ms_to_playing ms_handled" (the first "-" when
# no track started).
cat >"$work/press.py" <<'PY'
import os, signal, subprocess, sys, time
fifo, err_path, mode, presses, cmd = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]
err = open(err_path, "wb")
p = subprocess.Popen(cmd, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
out = os.open(fifo, os.O_WRONLY)
lines = iter(p.stderr.readline, b"")
seen = []
def wait_for(text):
    # A mark may have come while waiting for another.
    for raw in seen:
        if text in raw:
            seen.remove(raw)
            return raw
    for raw in lines:
        err.write(raw)
        if text in raw:
            return raw
        seen.append(raw)
    sys.exit(f"{cmd[0]} ended before '{text.decode()}'")
def press():
    os.write(out, f"next {time.monotonic_ns()}\n".encode())
    sent, _, started, handled = (int(x) for x in wait_for(b"press ").split()[1:5])
    print(f"{(started - sent) / 1e6:.1f}" if started else "-", f"{(handled - sent) / 1e6:.1f}")
if mode == "during":
    wait_for(b"adding command-line files")
    time.sleep(1.0)
    for _ in range(presses):
        press()
        time.sleep(0.3)
    wait_for(b"command-line files added and saved")
else:
    wait_for(b"command-line files added and saved")
    # What a user sees first: the last row started by the add.
    time.sleep(0.5)
    for _ in range(presses):
        press()
        time.sleep(0.5)
p.send_signal(signal.SIGTERM)
for raw in lines:
    err.write(raw)
p.wait()
PY

run() {  # folder mode order -> the press lines
  rm -rf "$work/config" "$work/run" "$work/fifo"; mkdir -p "$work/config/Velvanne" "$work/run"; chmod 700 "$work/run"
  printf '[player]\r\norder=%s\r\n' "$3" >"$work/config/Velvanne/settings.ini"
  mkfifo "$work/fifo"
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    VELVANNE_AUDIO_DEVICE=null VELVANNE_STARTUP_MARK=1 VELVANNE_MESSAGEBOX=stderr \
    VV_PRESS_FIFO="$work/fifo" LD_PRELOAD="$driver" \
    $py "$work/press.py" "$work/fifo" "$work/err" "$2" "$presses" "$bin/velvanne" "$work/$1"/* ||
    { cat "$work/err" >&2; exit 1; }
}

cat "$work"/big/* "$work"/small/* >/dev/null  # warm the page cache once
echo "ms from the press to the next track playing / to the end of the click's handling"
echo "(which waits 100 ms after every start); $(nproc) cores here"
printf '%-16s %3s | %-44s | %s\n' case run "press 1 | press 2 | press 3" load
for r in $(seq "$runs"); do
  for c in "big:after:3:$count files" "small:after:3:20 files" "big:during:0:during the add"; do
    IFS=: read -r folder mode order label <<<"$c"
    run "$folder" "$mode" "$order" | awk -v c="$label" '{print c "|" NR "|" $1 "|" $2}' >"$work/presses"
    cat "$work/presses" >>"$work/all"
    printf '%-16s %3s | %-44s | %s\n' "$label" "$r" \
      "$(awk -F'|' '{printf "%s%s / %s", (NR > 1 ? " | " : ""), $3, $4}' "$work/presses")" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done
echo "to playing, median and largest over the runs:"
awk -F'|' '{k = $1 "|" ($2 == 1 ? "first" : "later"); v[k] = v[k] " " $3} END {for (k in v) print k "|" v[k]}' "$work/all" |
  sort | while IFS='|' read -r label which values; do
    sorted=$(tr ' ' '\n' <<<"$values" | grep -E '^[0-9.]+$' | sort -g || true)
    if [ -z "$sorted" ]; then
      printf '  %-16s %-5s press: no track started\n' "$label" "$which"
      continue
    fi
    printf '  %-16s %-5s press: %s ms median, %s ms largest (%s of %s started a track)\n' "$label" "$which" \
      "$(awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}' <<<"$sorted")" "$(tail -1 <<<"$sorted")" \
      "$(wc -l <<<"$sorted")" "$(wc -w <<<"$values")"
  done

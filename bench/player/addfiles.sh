#!/usr/bin/env bash
# Velvanne adding FILES files from its command line, from the spawn until it
# reports the playlist saved (the first play, which follows, not counted), against the mediainfo command reading the same
# files split over N processes (N = the cores given) and in one process, and
# against Audacious (headless, a session bus of its own, the files handed
# over by D-Bus AddList, from its spawn until every entry's length is known),
# all on the same cores (taskset), in the same run.  Per format (MP3 with
# ID3v2.4 and a 100 KB cover, FLAC with a 500 KB picture, M4A with a cover,
# Ogg Vorbis, Opus, WAV) and a mixed library; wall time and CPU (ours counts
# its MediaInfo worker processes).  Every saved row must hold the duration,
# bit rate, channels, codec and sampling rate the command gives its file.
# Usage: [FORMATS="ogg wav mp3tags ..."] [AUDACIOUS=0] bench/player/addfiles.sh [BUILD_DIR] [FILES] [RUNS] [CPUS...]
#        (1,000 files a format, 2 runs, on CPUs "0,1" and "0-5"; AUDACIOUS=0
#        leaves Audacious out)
set -euo pipefail
build=${1:-build}
count=${2:-1000}
runs=${3:-2}
shift $(($# < 3 ? $# : 3))
cpusets=("$@")
[ ${#cpusets[@]} -gt 0 ] || cpusets=("0,1" "0-5")
bin="$(cd "$build/bin" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/kinds"
py=/usr/bin/python3
with_audacious=${AUDACIOUS:-1}
if [ "$with_audacious" = 1 ] && ! { command -v audacious >/dev/null && $py -c 'import dbus' 2>/dev/null; }; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -qq --no-install-recommends audacious dbus python3-dbus >/dev/null
fi
ff() { ffmpeg -loglevel error -y "$@"; }

# Covers of the size they claim: noise does not compress.
ff -f lavfi -i "nullsrc=s=370x370,geq=random(1)*255:128:128" -frames:v 1 -q:v 2 "$work/cover100.jpg"
ff -f lavfi -i "nullsrc=s=840x840,geq=random(1)*255:128:128" -frames:v 1 -q:v 2 "$work/cover500.jpg"
[ "$(stat -c %s "$work/cover100.jpg")" -ge 102400 ] && [ "$(stat -c %s "$work/cover500.jpg")" -ge 512000 ] ||
  { echo "covers too small" >&2; exit 1; }
tags=(-metadata artist="An Artist" -metadata album="An Album")
# Each format in a few kinds: rates, channels, bit rates.
make_kinds() {  # format extension cover "codec args"...  (SECONDS_FROM: the first kind's length)
  local fmt=$1 ext=$2 cover=$3 k=0 from=${SECONDS_FROM:-2}
  shift 3
  for args in "$@"; do
    local pic=()
    [ -n "$cover" ] && pic=(-i "$cover" -map 0 -map 1 -c:v copy -disposition:v attached_pic)
    # shellcheck disable=SC2086
    ff -f lavfi -i "sine=frequency=$((300 + k * 50)):duration=$((from + k))" "${pic[@]}" $args \
      -metadata title="Title $k" "${tags[@]}" "$work/kinds/$fmt-$k.$ext"
    k=$((k + 1))
  done
}
make_kinds mp3 mp3 "$work/cover100.jpg" "-c:a libmp3lame -b:a 128k -ac 2 -id3v2_version 4" \
  "-c:a libmp3lame -b:a 64k -id3v2_version 4" "-c:a libmp3lame -q:a 4 -ac 2 -id3v2_version 4" \
  "-c:a libmp3lame -q:a 7 -ar 22050 -id3v2_version 4" "-c:a libmp3lame -b:a 192k -ar 48000 -ac 2 -id3v2_version 4" \
  "-c:a libmp3lame -b:a 320k -ac 2 -id3v2_version 3"
make_kinds flac flac "$work/cover500.jpg" "-c:a flac -ac 2" "-c:a flac -ar 48000" "-c:a flac -ar 96000 -sample_fmt s32 -ac 2"
make_kinds m4a m4a "$work/cover100.jpg" "-c:a aac -b:a 128k -ac 2" "-c:a aac -b:a 96k -ar 32000" "-c:a aac -b:a 192k -ar 48000 -ac 2"
make_kinds ogg ogg "" "-c:a libvorbis -q:a 3 -ac 2" "-c:a libvorbis -q:a 5 -ar 32000" "-c:a libvorbis -q:a 7 -ar 48000 -ac 2"
make_kinds opus opus "" "-c:a libopus -b:a 96k -ac 2" "-c:a libopus -b:a 48k" "-c:a libopus -b:a 160k -ac 2"
make_kinds wav wav "" "-c:a pcm_s16le -ac 2" "-c:a pcm_s24le -ar 48000" "-c:a pcm_s16le -ar 22050"
formats=(${FORMATS:-mp3 flac m4a ogg opus wav mixed})
# mp3tags (only when asked for): the MP3 kinds, 30 to 35 s long (MediaInfo
# measures the tags after a short stream otherwise), with an APEv2 tag and an
# ID3v1 tag after the audio.
if [[ " ${formats[*]} " == *" mp3tags "* ]]; then
  mkdir -p "$work/long/kinds"
  (cd "$work" && work="$work/long" SECONDS_FROM=30 && make_kinds mp3 mp3 "$work/../cover100.jpg" \
    "-c:a libmp3lame -b:a 128k -ac 2 -id3v2_version 4" "-c:a libmp3lame -b:a 64k -id3v2_version 4" \
    "-c:a libmp3lame -q:a 4 -ac 2 -id3v2_version 4" "-c:a libmp3lame -q:a 7 -ar 22050 -id3v2_version 4" \
    "-c:a libmp3lame -b:a 192k -ar 48000 -ac 2 -id3v2_version 4" "-c:a libmp3lame -b:a 320k -ac 2 -id3v2_version 3")
  $py - "$work/long/kinds" "$work/kinds" <<'PY'
import glob, os, struct, sys
for src in sorted(glob.glob(f"{sys.argv[1]}/mp3-*.mp3")):
    items = b""
    for key, value in ((b"Title", b"A Title"), (b"Artist", b"An Artist"), (b"Album", b"An Album")):
        items += struct.pack("<II", len(value), 0) + key + b"\0" + value
    part = lambda flags: b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 3, flags) + bytes(8)
    ape = part(0xA0000000) + items + part(0x80000000)
    id3v1 = b"TAG" + b"A Title".ljust(30, b"\0") + b"An Artist".ljust(30, b"\0") + b"An Album".ljust(30, b"\0") + bytes(35)
    with open(src, "rb") as f:
        audio = f.read()
    with open(os.path.join(sys.argv[2], os.path.basename(src).replace("mp3-", "mp3tags-")), "wb") as f:
        f.write(audio + ape + id3v1)
PY
  rm -rf "$work/long"
fi
# One process writes all copies (a cp a file is slow on a loaded machine).
$py - "$work" "$count" "${formats[@]}" <<'PY'
import glob, os, shutil, sys
work, count, formats = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
kinds = sorted(glob.glob(f"{work}/kinds/*"))
for fmt in formats:
    mixed = [k for k in kinds if not os.path.basename(k).startswith("mp3tags-")]
    mine = mixed if fmt == "mixed" else [k for k in kinds if os.path.basename(k).startswith(fmt + "-")]
    os.makedirs(f"{work}/{fmt}")
    for i in range(count):
        src = mine[i % len(mine)]
        shutil.copyfile(src, f"{work}/{fmt}/{i:06d}{os.path.splitext(src)[1]}")
PY
# Written out before timing: a first start saves its new profile with fsync,
# which waits behind a gigabyte of copies still in writeback.
sync

# Times a command until it ends, or a program until a line on its standard
# error holds MARK; prints wall ms and CPU ms (its children included).
cat >"$work/timed.py" <<'PY'
import os, resource, signal, subprocess, sys, time
def main():
    sep = sys.argv.index("--")
    mark, err_path, outs, cmd = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[sep + 1:]
    err = open(err_path, "wb")
    if mark != "-":
        # Two marks: the window shown (the add starts) and the add saved.
        marks = mark.split("|")
        start = time.monotonic()
        p = subprocess.Popen(cmd, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
        # The resident memory of the program and of its whole process tree
        # (the MediaInfo workers), sampled every 5 ms: their peaks.
        peaks = {"own": 0, "tree": 0}
        def rss(pid):
            try:
                for line in open(f"/proc/{pid}/status"):
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
            except OSError:
                pass
            return 0
        def children(pid):
            out = []
            try:
                for tid in os.listdir(f"/proc/{pid}/task"):
                    out += [int(c) for c in open(f"/proc/{pid}/task/{tid}/children").read().split()]
            except OSError:
                pass
            return out
        def sample():
            while p.poll() is None and not done:
                own = rss(p.pid)
                tree, todo = own, children(p.pid)
                while todo:
                    c = todo.pop()
                    tree += rss(c)
                    todo += children(c)
                peaks["own"] = max(peaks["own"], own)
                peaks["tree"] = max(peaks["tree"], tree)
                time.sleep(0.005)
        import threading
        done = False
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        seen = []
        for raw in iter(p.stderr.readline, b""):
            err.write(raw)
            if marks[len(seen)].encode() in raw:
                wall = (time.monotonic() - start) * 1000
                tick = 1000.0 / os.sysconf("SC_CLK_TCK")
                own = lambda: open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
                v = own()
                cpu = sum(int(x) for x in v[11:13]) * tick
                if len(seen) == len(marks) - 1:
                    # The program's own CPU up to the save (the first play
                    # starts after it); the MediaInfo workers, which end
                    # with the add, once they have been waited for.
                    time.sleep(0.3)
                    v = own()
                cpu += sum(int(x) for x in v[13:15]) * tick
                seen.append((wall, cpu))
                if len(seen) == len(marks):
                    done = True
                    break
        else:
            sys.exit(f"{cmd[0]} ended before '{marks[len(seen)]}'")
        p.send_signal(signal.SIGTERM)
        for raw in iter(p.stderr.readline, b""):
            err.write(raw)
        p.wait()
        (w0, c0), (w1, c1) = seen
        print(f"{w1 - w0:.0f} {c1 - c0:.0f} {w1:.0f} {c1:.0f} {peaks['tree'] / 1024:.0f} {peaks['own'] / 1024:.0f}")
        return
    else:
        # The command's file list split into `outs` processes, in order.
        prog, files = cmd[:3], cmd[3:]
        n = len(files)
        chunks = [files[i * n // outs:(i + 1) * n // outs] for i in range(outs)]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        procs = [subprocess.Popen(prog + c, stdout=open(f"{err_path}.{i}", "wb")) for i, c in enumerate(chunks)]
        for p in procs:
            p.wait()
        wall = (time.monotonic() - start) * 1000
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
        with open(err_path, "wb") as out:
            for i in range(outs):
                out.write(open(f"{err_path}.{i}", "rb").read())
                os.remove(f"{err_path}.{i}")
    print(f"{wall:.0f} {cpu:.0f}")
main()
PY

# Audacious from its spawn until every entry's length is known: wall ms and
# the CPU ms of its process tree at that moment.  It runs on a session bus of
# its own, from a profile made once (its plugin registry is built at a first
# start, which a user's start does not pay) with no playlist in it.
cat >"$work/audacious.py" <<'PY'
import dbus, os, subprocess, sys, time
files = sys.argv[1:]
start = time.monotonic()
p = subprocess.Popen(["audacious", "-H"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
bus = dbus.SessionBus()
while True:
    try:
        aud = dbus.Interface(bus.get_object("org.atheme.audacious", "/org/atheme/audacious"), "org.atheme.audacious")
        aud.Version()
        break
    except dbus.DBusException:
        if p.poll() is not None:
            sys.exit("audacious ended at its start")
        time.sleep(0.005)
if files:
    aud.AddList(dbus.Array(["file://" + os.path.abspath(f) for f in files], signature="s"))
n, i, last = len(files), 0, time.monotonic()
while int(aud.Length()) < n:
    time.sleep(0.005)
while i < n:
    if int(aud.SongLength(dbus.UInt32(i))) > 0:
        i, last = i + 1, time.monotonic()
    elif time.monotonic() - last > 120:
        sys.exit(f"audacious found no length for {files[i]}")
    else:
        time.sleep(0.005)
wall = (time.monotonic() - start) * 1000
tick = 1000.0 / os.sysconf("SC_CLK_TCK")
v = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
print(f"{wall:.0f} {sum(int(x) for x in v[11:15]) * tick:.0f}")
aud.Quit()
p.wait()
PY
audacious_add() {  # cpus folder -> "wall cpu"
  if [ ! -d "$work/audacious-profile" ]; then
    mkdir -p "$work/audacious-profile"
    XDG_CONFIG_HOME="$work/audacious-profile" dbus-run-session -- $py "$work/audacious.py" >/dev/null 2>&1 || true
    rm -rf "$work/audacious-profile/audacious/playlists" "$work/audacious-profile/audacious/playlist-state"
  fi
  rm -rf "$work/audacious-config"; cp -a "$work/audacious-profile" "$work/audacious-config"
  XDG_CONFIG_HOME="$work/audacious-config" taskset -c "$1" dbus-run-session -- \
    $py "$work/audacious.py" "$work/$2"/* 2>/dev/null || { echo "audacious failed on $2" >&2; exit 1; }
}

inform="Audio;%Duration/String3%|%BitRate/String%|%Channel(s)/String%|%Codec/String%|%SamplingRate%\n"
ours() {  # cpus folder -> "wall cpu" of the add, then of the whole run from the spawn
  rm -rf "$work/config" "$work/run"; mkdir -p "$work/config" "$work/run"; chmod 700 "$work/run"
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    VELVANNE_AUDIO_DEVICE=null VELVANNE_STARTUP_MARK=1 VELVANNE_MESSAGEBOX=stderr \
    taskset -c "$1" $py "$work/timed.py" "window shown|command-line files saved" "$work/err" 0 \
    -- "$bin/velvanne" "$work/$2"/* || { cat "$work/err" >&2; exit 1; }
}
theirs() {  # cpus processes folder -> "wall cpu"; the report in $work/expected
  taskset -c "$1" $py "$work/timed.py" - "$work/expected" "$2" -- mediainfo --Legacy --Inform="$inform" "$work/$3"/*
}
# The saved rows' technical fields against the command's lines, in order,
# with the gaps filled as adding fills them.
check_rows() {
  local playlist
  playlist=$(head -1 "$work/config/Velvanne/playlists.dat" | tr -d '\r' | sed 's/^\xEF\xBB\xBF//' | cut -d'|' -f2)
  tr -d '\r' <"$playlist" | sed 's/^\xEF\xBB\xBF//' | grep -v '^#' | cut -d'|' -f5-9 >"$work/rows"
  sed '/^$/d' "$work/expected" | awk -F'|' -v OFS='|' \
    '{ if ($1 == "") $1 = "00:00:00.000"; for (i = 2; i <= 5; i++) if ($i == "") $i = "N/A"; print }' \
    >"$work/expected.rows"
  if ! cmp -s "$work/rows" "$work/expected.rows"; then
    echo "$1: rows differ from the mediainfo command:" >&2
    diff "$work/rows" "$work/expected.rows" | head -20 >&2
    exit 1
  fi
}
ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }

echo "$(nproc) cores here, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //');" \
  "CPU features: $(grep -o -w 'sse4_2\|avx\|avx2\|avx512f' /proc/cpuinfo | sort -u | tr '\n' ' ')"
echo "$count files a format, $runs runs; covers $(stat -c %s "$work/cover100.jpg") and" \
  "$(stat -c %s "$work/cover500.jpg") bytes"
cat "$work"/*/* >/dev/null  # warm the page cache once
echo "ours: from the shown window to the saved list (with the start-up from the spawn in brackets);"
echo "mi xN: the command split over as many processes as cores, x1: one process; ms of wall time and of CPU"
[ "$with_audacious" = 1 ] && echo "aud: Audacious from its spawn to every length known; ours/aud from our spawn"
echo "peak: the resident memory of our whole process tree (MediaInfo workers included) and of the program alone"
printf '%-6s %-5s %3s | %13s %15s | %13s | %13s | %13s | %s\n' format cpus run "ours ms/cpu" "(from spawn)" "mi xN ms/cpu" \
  "mi x1 ms/cpu" "aud ms/cpu" "ours/xN time, cpu; ours/x1 time; ours/aud time, cpu; peak tree/own MB, ratio; load"
for cpus in "${cpusets[@]}"; do
  n=$(taskset -c "$cpus" nproc)
  for fmt in "${formats[@]}"; do
    for r in $(seq "$runs"); do
      read -r ow oc tw tc mt mo <<<"$(ours "$cpus" "$fmt")"
      read -r nw nc <<<"$(theirs "$cpus" "$n" "$fmt")"
      check_rows "$fmt"
      read -r sw sc <<<"$(theirs "$cpus" 1 "$fmt")"
      aw=- ac=- vs="-"
      if [ "$with_audacious" = 1 ]; then
        read -r aw ac <<<"$(audacious_add "$cpus" "$fmt")"
        vs="$(ratio "$tw" "$aw") $(ratio "$tc" "$ac")"
      fi
      printf '%-6s %-5s %3s | %6s %6s (%6s %6s) | %6s %6s | %6s %6s | %6s %6s | %s %s; %s; %s; peak %s/%s MB %s; load %s\n' \
        "$fmt" "$cpus" "$r" "$ow" "$oc" "$tw" "$tc" "$nw" "$nc" "$sw" "$sc" "$aw" "$ac" "$(ratio "$ow" "$nw")" \
        "$(ratio "$oc" "$nc")" "$(ratio "$ow" "$sw")" "$vs" "$mt" "$mo" "$(ratio "$mt" "$mo")" "$(cut -d' ' -f1 /proc/loadavg)"
    done
  done
done
echo "every row identical to the mediainfo command's (gaps filled as adding fills them)"

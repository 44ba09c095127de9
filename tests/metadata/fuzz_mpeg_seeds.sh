#!/usr/bin/env bash
# Seeds for the MPEG audio values: lame's kinds (CBR, VBR, ABR, with and
# without the Xing frame, MPEG-2.5 mono, a long CBR stream with tags after
# it) and the tag fixtures around them.
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.4" -ac 2 "$work/s.wav"
lame --quiet -b 128 "$work/s.wav" "$out/cbr.mp3"
lame --quiet -b 64 -t "$work/s.wav" "$out/cbr-t.mp3"
lame --quiet -V 4 "$work/s.wav" "$out/vbr.mp3"
lame --quiet --abr 90 -t "$work/s.wav" "$out/abr-t.mp3"
lame --quiet -V 6 -m m --resample 8 "$work/s.wav" "$out/mpeg25.mp3"
{ cat "$out/vbr.mp3"; printf 'TAG'; head -c 125 /dev/zero; } > "$out/id3v1.mp3"
# Long and large enough for the tags after the stream to count (over 64 KB).
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=5.5" -ac 2 "$work/l.wav"
lame --quiet -b 128 -t "$work/l.wav" "$work/long.mp3"
{ cat "$work/long.mp3"; printf 'LYRICSBEGINsome wordsLYRICSEND'; printf 'TAG'; head -c 125 /dev/zero; } > "$out/long-lyrics3.mp3"
bash "$(dirname "$0")/fuzz_seeds.sh" "$out"

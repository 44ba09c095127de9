#!/usr/bin/env bash
# Seeds for the Ogg and FLAC fuzz targets: small files from the real encoders.
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.2" -ac 1 -bitexact -map_metadata -1 "$work/s.wav"
ffmpeg -v error -f lavfi -i color=c=red:s=4x4 -frames:v 1 "$work/c.png"
opusenc --quiet --title T --artist A --picture "$work/c.png" "$work/s.wav" "$out/seed.opus"
oggenc -Q -q 0 -t T -a A "$work/s.wav" -o "$out/seed.ogg"
flac -s --padding=64 -T TITLE=T --picture="$work/c.png" "$work/s.wav" -o "$out/seed.flac"
flac -s --ogg --padding=64 -T TITLE=T "$work/s.wav" -o "$out/seed.oga"
ffmpeg -v error -i "$work/s.wav" -f flac - > "$out/zero.flac"
{ printf 'ID3\x03\x00\x00\x00\x00\x00\x0a'; head -c 10 /dev/zero; cat "$out/seed.flac"; } > "$out/id3.flac"
head -c 300 "$out/seed.opus" > "$out/cut.opus"
# Bytes that are no page between the first page and the next.
{ head -c 58 "$out/seed.ogg"; printf 'JUNK, NO PAGE. %.0s' 1 2 3 4 5 6; tail -c +59 "$out/seed.ogg"; } > "$out/junk.ogg"

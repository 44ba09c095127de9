#!/usr/bin/env bash
# Seeds for the MP4 audio values: AAC plain, index first, fragmented and
# without an edit list, ALAC, and a tagged file with a cover.
set -e
out=$1
src="-f lavfi -i sine=duration=0.2"
ffmpeg -v error -y $src -c:a aac -b:a 32k "$out/aac.m4a"
ffmpeg -v error -y $src -c:a aac -ac 2 -movflags faststart "$out/faststart.m4a"
ffmpeg -v error -y $src -c:a aac -movflags frag_keyframe+empty_moov -frag_duration 50000 "$out/fragments.m4a"
ffmpeg -v error -y $src -c:a aac -use_editlist 0 -ar 22050 "$out/noedit.m4a"
ffmpeg -v error -y $src -c:a alac "$out/alac.m4a"
ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 "$out/cover.png"
ffmpeg -v error -y $src -i "$out/cover.png" -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic \
  -metadata title=t -metadata artist=a "$out/cover.m4a"
rm -f "$out/cover.png"

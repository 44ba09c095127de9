#!/usr/bin/env bash
# Seeds for the MP4 fuzz targets: tiny ffmpeg files in both layouts, with
# and without a cover, and a few hand-made atom layouts.  $1: the folder.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sine=(-f lavfi -i sine=frequency=440:duration=0.1)
ff() { ffmpeg -v error -y "$@"; }
ff "${sine[@]}" -c:a aac -b:a 16k -metadata title=T -metadata track=1/2 "$out/moovlast.m4a"
ff "${sine[@]}" -c:a aac -b:a 16k -metadata title=T -movflags +faststart "$out/faststart.m4a"
ff -f lavfi -i color=red:s=8x8:d=1 -frames:v 1 "$tmp/c.png"
ff "${sine[@]}" -i "$tmp/c.png" -map 0 -map 1 -c:a aac -b:a 16k -c:v copy -disposition:v attached_pic \
  -metadata title=C "$out/cover.m4a"
ff "${sine[@]}" -f lavfi -i sine=frequency=880:duration=0.1 -map 0 -map 1 -c:a aac -b:a 16k \
  -movflags +faststart "$out/twotrack.m4a"
# ftyp, moov/udta/meta/ilst with one freeform item, then a free atom.
printf '\0\0\0\x0cftypM4A \0\0\0\x5bmoov\0\0\0\x53udta\0\0\0\x4bmeta\0\0\0\0\0\0\0\x3filst\0\0\0\x37----\0\0\0\x0cmean\0\0\0\0\0\0\0\x0cname\0\0\0\0\0\0\0\x17data\0\0\0\x01\0\0\0\0abcdefg\0\0\0\x10free12345678' \
  >"$out/freeform.m4a"
printf '\0\0\0\x08ftyp\0\0\0\x08moov\0\0\0\x10mdatabcdefgh' >"$out/emptymoov.m4a"

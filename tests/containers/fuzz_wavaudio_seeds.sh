#!/usr/bin/env bash
# Seeds for the WAV audio numbers: plain, extensible, float, RF64 and tagged
# files with enough samples to be read, and one carrying a DTS sync word.
set -e
out=$1
src="-f lavfi -i sine=duration=0.05"
ffmpeg -v error -y $src -c:a pcm_s16le -ac 2 -metadata title=t "$out/info.wav"
ffmpeg -v error -y $src -c:a pcm_s24le -ac 6 "$out/extensible.wav"
ffmpeg -v error -y $src -c:a pcm_f32le "$out/float.wav"
ffmpeg -v error -y $src -c:a pcm_s16le -rf64 always -write_bext 1 "$out/rf64.wav"
ffmpeg -v error -y $src -c:a pcm_u8 -ar 8000 "$out/u8.wav"
cp "$out/u8.wav" "$out/dts.wav"
printf '\x7f\xfe\x80\x01' | dd of="$out/dts.wav" bs=1 seek=300 conv=notrunc status=none

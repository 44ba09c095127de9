#!/usr/bin/env bash
# Seeds for the WAV fuzz targets: small RIFF, RF64, bext and INFO files.
set -e
out=$1
src="-f lavfi -i sine=duration=0.02"
ffmpeg -v error -y $src -c:a pcm_s16le -metadata title=t -metadata artist=a "$out/info.wav"
ffmpeg -v error -y $src -c:a pcm_s16le -write_bext 1 -metadata description=d -metadata coding_history=h "$out/bext.wav"
ffmpeg -v error -y $src -c:a pcm_s24le -rf64 always -metadata title=r "$out/rf64.wav"
ffmpeg -v error -y $src -ac 2 -c:a pcm_s16le -fflags +bitexact -flags +bitexact "$out/plain.wav"

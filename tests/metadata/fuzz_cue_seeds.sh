#!/usr/bin/env bash
# Writes a few cue sheets into $1 as the seed corpus of the cue fuzz target.
set -euo pipefail
out=$1
printf 'REM GENRE Rock\r\nPERFORMER "Band"\r\nTITLE "Album"\r\nFILE "a.wav" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE "One"\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:10\r\n  TRACK 02 AUDIO\r\n    PERFORMER "Guest"\r\n    INDEX 01 03:24:50\r\n' >"$out/album.cue"
printf '\xef\xbb\xbfFILE b.flac WAVE\nTRACK 01 AUDIO\nTITLE Caf\xc3\xa9\nINDEX 01 1:2:3\n' >"$out/utf8.cue"
printf '\xff\xfeT\x00I\x00T\x00L\x00E\x00 \x00x\x00\n\x00' >"$out/utf16.cue"

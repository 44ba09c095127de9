#!/usr/bin/env bash
# Writes a few cue sheets into $1 as the seed corpus of the cue fuzz target.
set -euo pipefail
out=$1
printf 'REM GENRE Rock\r\nPERFORMER "Band"\r\nTITLE "Album"\r\nFILE "a.wav" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE "One"\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:10\r\n  TRACK 02 AUDIO\r\n    PERFORMER "Guest"\r\n    INDEX 01 03:24:50\r\n' >"$out/album.cue"
printf '\xef\xbb\xbfFILE b.flac WAVE\nTRACK 01 AUDIO\nTITLE Caf\xc3\xa9\nINDEX 01 1:2:3\n' >"$out/utf8.cue"
printf '\xff\xfeT\x00I\x00T\x00L\x00E\x00 \x00x\x00\n\x00' >"$out/utf16.cue"
# Large sheets: 5,000 tracks with a 1 MB disc performer, and 40,000 tracks.
python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
def sheet(tracks, performer):
    lines = ['PERFORMER "%s"' % performer, 'TITLE "Big"', 'FILE "big.wav" WAVE']
    for i in range(tracks):
        lines += ['TRACK %02d AUDIO' % (i + 1), 'TITLE "Track %d"' % i, 'INDEX 01 %02d:%02d:00' % (i // 60, i % 60)]
    return ('\r\n'.join(lines) + '\r\n').encode()
open(out + '/big_performer.cue', 'wb').write(sheet(5000, 'P' * (1 << 20)))
open(out + '/many_tracks.cue', 'wb').write(sheet(40000, 'Band'))
PY

#!/usr/bin/env bash
# Writes small exchange lists (marks, line endings, comments, code pages)
# into $1 as the seed corpus.
set -euo pipefail
out=$1
printf '\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,x\r\n/a/\xC3\xA9.mp3\r\n\r\nrel.mp3\r\n' > "$out/utf8.m3u8"
printf '/M\xEBdia/a.mp3\n/b.mp3' > "$out/ansi.m3u"
printf '\xFF\xFE/\0x\0\r\0\n\0' > "$out/utf16.m3u"
printf '\xEF\xBB\xBF/a.mp3|Ar|Al|T|00:00:01.000|8 kb/s|1 channel|MP3|8000\r\n/b.mp3|a|b|c|d|e|f|g|h|12|4\r\n#0\r\n' > "$out/list.ppf"

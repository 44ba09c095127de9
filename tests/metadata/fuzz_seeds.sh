#!/usr/bin/env bash
# Writes the tag fixtures (lame, ffmpeg and mutagen files) into $1 as the
# seed corpus of the tag fuzz targets.
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 "$(dirname "$0")/make_fixtures.py" "$tmp"
for f in "$tmp"/*.mp3 "$tmp"/*.wv "$tmp"/*.wav "$tmp"/*.aiff "$tmp"/*.dsf; do
  cp "$f" "$out/"
done

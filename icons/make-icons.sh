#!/bin/sh
# Draws the application icon (a tile mosaic) and writes every size the program and the UI use.
# Needs ImageMagick 6 and python3. Run from anywhere: ./icons/make-icons.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1024 px master: dark rounded plate, 3x3 tiles of blues and teals, one tile lit as a prompt cursor.
convert -size 1024x1024 xc:none \
	-fill '#0b1220' -draw 'roundrectangle 32,32 992,992 200,200' \
	-fill '#1e3a8a' -draw 'roundrectangle 152,152 392,392 48,48' \
	-fill '#2563eb' -draw 'roundrectangle 392,152 632,392 48,48' \
	-fill '#0891b2' -draw 'roundrectangle 632,152 872,392 48,48' \
	-fill '#3b82f6' -draw 'roundrectangle 152,392 392,632 48,48' \
	-fill '#14b8a6' -draw 'roundrectangle 392,392 632,632 48,48' \
	-fill '#1d4ed8' -draw 'roundrectangle 632,392 872,632 48,48' \
	-fill '#0e7490' -draw 'roundrectangle 152,632 392,872 48,48' \
	-fill '#6366f1' -draw 'roundrectangle 392,632 632,872 48,48' \
	-fill '#22d3ee' -draw 'roundrectangle 632,632 872,872 48,48' \
	-stroke '#0b1220' -strokewidth 28 -fill none \
	-draw 'line 392,140 392,884' -draw 'line 632,140 632,884' \
	-draw 'line 140,392 884,392' -draw 'line 140,632 884,632' \
	-stroke none -fill '#f8fafc' -draw 'roundrectangle 692,780 812,816 12,12' \
	"$work/master.png"

for size in 16 32 48 64 128 256 512 1024; do
	convert "$work/master.png" -filter Lanczos -resize ${size}x${size} -strip "PNG32:$work/$size.png"
done

cp "$work/32.png" "$here/32x32.png"
cp "$work/128.png" "$here/128x128.png"
cp "$work/256.png" "$here/128x128@2x.png"
# The rest of the desktop theme's sizes, installed beside those three (128x128@2x is the 256).
for size in 16 48 64 512; do
	cp "$work/$size.png" "$here/${size}x${size}.png"
done
cp "$work/128.png" "$here/../ui/static/favicon.png"
convert "$work/16.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" "$work/256.png" "$here/icon.ico"

# ICNS is a list of (type, length, PNG bytes) records after an 8-byte header.
python3 - "$work" "$here/icon.icns" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
records = b''
for kind, size in (('icp4', 16), ('icp5', 32), ('icp6', 64), ('ic07', 128), ('ic08', 256), ('ic09', 512), ('ic10', 1024)):
    data = open(f'{work}/{size}.png', 'rb').read()
    records += kind.encode() + struct.pack('>I', len(data) + 8) + data
open(out, 'wb').write(b'icns' + struct.pack('>I', len(records) + 8) + records)
PY

#!/bin/sh
# Draws the three security-guide pictures of the docs tab into ui/static/images/.
# Needs ImageMagick 6. Run from anywhere: ./icons/make-guide-pictures.sh
set -eu
out=$(cd "$(dirname "$0")/../ui/static/images" && pwd)

# Dark circuit-board backdrop: gradient, a faint grid, and scattered lit nodes.
backdrop() { # colour-a colour-b file
	convert -size 800x450 gradient:"$1"-"$2" \
		\( -size 800x450 xc:none -stroke '#ffffff14' -strokewidth 1 \
			-draw "$(i=0; while [ $i -le 800 ]; do printf 'line %d,0 %d,450 ' $i $i; i=$((i+40)); done)" \
			-draw "$(i=0; while [ $i -le 450 ]; do printf 'line 0,%d 800,%d ' $i $i; i=$((i+40)); done)" \) \
		-composite \
		-fill '#ffffff30' -stroke none \
		-draw 'circle 80,80 84,80 circle 720,120 724,120 circle 640,360 644,360 circle 160,360 164,360 circle 400,40 403,40' \
		"$3"
}

# Firewall: a brick wall with a shield in front of it.
backdrop '#0b1a3a' '#030712' "$out/cyber_firewall.png"
convert "$out/cyber_firewall.png" \
	-stroke '#1e3a8a' -strokewidth 4 -fill '#172554' \
	-draw "$(y=150; r=0; while [ $y -lt 330 ]; do x=$((160 + (r % 2) * 40)); while [ $x -lt 600 ]; do printf 'rectangle %d,%d %d,%d ' $x $y $((x+76)) $((y+36)); x=$((x+80)); done; y=$((y+40)); r=$((r+1)); done)" \
	-stroke '#60a5fa' -strokewidth 10 -fill '#1d4ed8' \
	-draw 'path "M 400,110 L 500,150 L 490,270 Q 470,340 400,370 Q 330,340 310,270 L 300,150 Z"' \
	-stroke '#e0f2fe' -strokewidth 14 -fill none -draw 'polyline 355,245 390,280 450,205' \
	"$out/cyber_firewall.png"

# Fail2Ban: a padlock behind a red "no entry" ring.
backdrop '#2e1065' '#030712' "$out/cyber_fail2ban.png"
convert "$out/cyber_fail2ban.png" \
	-stroke '#a78bfa' -strokewidth 18 -fill none -draw 'arc 345,110 455,230 180,360' \
	-draw 'line 345,170 345,200 line 455,170 455,200' \
	-stroke '#c4b5fd' -strokewidth 4 -fill '#6d28d9' -draw 'roundrectangle 320,195 480,330 18,18' \
	-fill '#1e1b4b' -stroke none -draw 'circle 400,250 400,268' -draw 'rectangle 393,255 407,300' \
	-stroke '#ef4444' -strokewidth 16 -fill none -draw 'circle 400,225 400,375' -draw 'line 295,330 505,120' \
	"$out/cyber_fail2ban.png"

# Rootkit audit: a magnifying glass over a bug.
backdrop '#052e16' '#030712' "$out/cyber_rootkit.png"
convert "$out/cyber_rootkit.png" \
	-stroke '#4ade80' -strokewidth 5 -fill none \
	-draw 'line 360,200 320,175 line 360,225 315,225 line 360,250 320,275 line 440,200 480,175 line 440,225 485,225 line 440,250 480,275' \
	-draw 'line 385,175 370,150 line 415,175 430,150' \
	-stroke none -fill '#16a34a' -draw 'ellipse 400,230 42,58 0,360' -fill '#14532d' -draw 'line 400,175 400,285' \
	-fill '#22c55e' -draw 'circle 400,178 400,200' \
	-stroke '#bbf7d0' -strokewidth 14 -fill '#bbf7d01a' -draw 'circle 430,200 430,300' \
	-stroke '#bbf7d0' -strokewidth 22 -draw 'line 500,270 580,350' \
	"$out/cyber_rootkit.png"

for f in cyber_firewall cyber_fail2ban cyber_rootkit; do
	convert "$out/$f.png" -strip "PNG24:$out/$f.png"
done

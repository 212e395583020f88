#!/bin/bash
# Draws the launcher's application icon (resource 101) with ImageMagick:
# a rounded dark-blue tile with a gold play mark and a small gold ring.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
    -fill '#1b2a4a' -draw 'roundrectangle 8,8 247,247 48,48' \
    -fill none -stroke '#3d5a8c' -strokewidth 10 -draw 'roundrectangle 20,20 235,235 40,40' \
    -stroke none -fill '#e8b978' -draw 'polygon 98,70 98,186 192,128' \
    -fill none -stroke '#c6aa66' -strokewidth 8 -draw 'circle 128,128 128,44' \
    -define icon:auto-resize=256,48,32,16 app.ico

#!/usr/bin/env bash
# Draws the application icon once at 1024 px and scales it to every size the page and the window
# use. The PNGs are committed; run this again only to change the artwork.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
convert=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$convert" -size 1024x1024 xc:none \
  -fill '#1F3552' -draw 'roundrectangle 48,48 975,975 200,200' \
  -fill none -stroke '#E7E8EA' -strokewidth 96 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 270,330 480,512 270,694' \
  -stroke '#6F8DB3' -draw 'stroke-linecap round line 560,700 770,700' \
  -stroke none -fill '#5FA37A' -draw 'circle 790,290 790,360' \
  "$tmp/master.png"

scale() {
  "$convert" "$tmp/master.png" -filter Lanczos -resize "$1x$1" -depth 8 -strip \
    -define png:exclude-chunks=date,time "$2"
}
scale 32 "$here/ui/public/favicon.png"
scale 128 "$here/ui/public/icon.png"
scale 32 "$here/icons/32x32.png"
scale 128 "$here/icons/128x128.png"
scale 256 "$here/icons/128x128@2x.png"

#!/bin/sh
# Regenerates every committed icon file from tovane.svg, into this folder or
# into OUTPUT_DIR when one is given.
# Needs Debian's librsvg2-bin (rsvg-convert), icoutils (icotool) and
# icnsutils (png2icns). Run it after changing the mark and commit the results.
#
# usage: generate.sh [OUTPUT_DIR]
set -eu
svg=$(cd "$(dirname "$0")" && pwd)/tovane.svg
mkdir -p "${1:-$(dirname "$svg")}"
cd "${1:-$(dirname "$svg")}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # size output
    rsvg-convert --width "$1" --height "$1" --format png "$svg" --output "$2"
}

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

for size in 16 24 48 64 512; do
    render "$size" "$work/$size.png"
done

# Windows reads the group in this order; the 32 x 32 entry is 32x32.png itself,
# so the window icon and the executable's icon cannot drift apart.
icotool --create --output icon.ico \
    --raw 32x32.png --raw "$work/16.png" --raw "$work/24.png" \
    --raw "$work/48.png" --raw "$work/64.png" --raw 128x128@2x.png

png2icns icon.icns "$work/16.png" 32x32.png "$work/48.png" 128x128.png 128x128@2x.png "$work/512.png" >/dev/null

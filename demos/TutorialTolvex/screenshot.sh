#!/usr/bin/env bash
# screenshot.sh PROGRAM FOLDER OUT.png: starts the VCL demo in the current X display on FOLDER,
# presses "Load", waits until the tiles have come to rest, and saves a screenshot of its window
# (ImageMagick `import`) to OUT.png; the demo's own picture of the form goes to OUT-form.png.
# Prints the demo's tile count. The window's title is the folder, so FOLDER's last part must be a
# plain name.
set -euo pipefail
prog=$1
folder=$2
out=$3
own=${out%.png}-form.png
rm -f "$own"
"$prog" "$folder" --load --save "$own" --exit-after 3000 &
pid=$!
for _ in $(seq 600); do
  [ -s "$own" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$own" ]; then
  echo "screenshot.sh: the demo did not come to rest" >&2
  kill "$pid" 2>/dev/null || true
  wait "$pid" || true
  exit 1
fi
id=$(xdotool search --sync --name "$(basename "$folder")\$" | head -n 1)
import -window "$id" "png:$out"
wait "$pid"

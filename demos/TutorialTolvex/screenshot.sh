#!/usr/bin/env bash
# screenshot.sh PROGRAM FOLDER OUT.png: starts the VCL demo in the current X display on FOLDER,
# presses "Load", waits until the tiles have come to rest, and saves a screenshot of its window
# (ImageMagick `import`) to OUT.png; the demo's own picture of the form goes to OUT-form.png.
# Prints the demo's tile count. The window's title is the folder, so FOLDER's last part must be a
# plain name.
set -euo pipefail
exec "$(dirname "$0")/../common/screenshot.sh" "$3" "$(basename "$2")\$" "$1" "$2" --load

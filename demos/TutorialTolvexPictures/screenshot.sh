#!/usr/bin/env bash
# screenshot.sh PROGRAM OUT.png: starts the picture demo in the current X display, presses "List",
# waits until the rows and thumbnails have come to rest, and saves a screenshot of its window
# (ImageMagick `import`) to OUT.png; the demo's own picture of the form goes to OUT-form.png.
# Prints the demo's row count.
set -euo pipefail
exec "$(dirname "$0")/../common/screenshot.sh" "$2" "Tutorial Tolvex Pictures" "$1" --list

#!/usr/bin/env bash
# screenshot.sh PROGRAM OUT.png: starts the text-list demo in the current X display, presses
# "Fill items", waits until every row has arrived and come to rest, and saves a screenshot of its
# window (ImageMagick `import`) to OUT.png. The demo's own picture of the form is saved beside it
# as OUT-form.png. Prints the demo's row count.
set -euo pipefail
exec "$(dirname "$0")/../common/screenshot.sh" "$2" "Tutorial Tolvex Text List" "$1" --fill

#!/usr/bin/env bash
# besidewindows-repro.sh BUILD CASE: runs one window script beside another program's window in an X
# server of its own, as WindowScriptsBesideOtherWindowsTest.cpp does, and prints what it did (BUILD:
# the build folder, e.g. build/test). CASE is one of:
#   textlist-input   the click right after input.sh's windowraise, another demo shown between
#   tolvex-input     the same for the Tolvex demo's input.sh
#   context-menu     contextmenu.sh's click after its own windowraise call (the pictures demo)
#   pages-shift      pages.sh's Shift+click with another demo holding the focus
#   header           header.sh under a window shown first (overwindow.sh)
#   dragdrop         dragdrop.sh under a window shown first
#   screenshot       the text-list demo's screenshot.sh under a window shown first
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
d=$build/demos
text=$d/TutorialTolvexTextList/TutorialTolvexTextList
tolvex=$d/TutorialTolvex/TutorialTolvex
pictures=$d/TutorialTolvexPictures/TutorialTolvexPictures
drag=$d/TutorialTolvexFilesystemDragDrop/TutorialTolvexFilesystemDragDrop
mkdir -p "$work/f/sub" && echo a >"$work/f/a.txt" && echo b >"$work/f/b.txt" && echo i >"$work/f/sub/inner.txt"
x() { timeout -k 5 280 xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' bash "$@"; }
between=$src/tests/demos/common/betweendemo.sh
over=$src/tests/demos/common/overwindow.sh
case $2 in
  textlist-input) x "$between" click "$text --exit-after 120000" -- bash "$src/demos/TutorialTolvexTextList/input.sh" "$text" "$work/ev" ;;
  tolvex-input) x "$between" click "$tolvex $work/f --exit-after 120000" -- bash "$src/demos/TutorialTolvex/input.sh" "$tolvex" "$work/f" "$work/ev" ;;
  context-menu) x "$between" click "$pictures --list --exit-after 120000" -- bash "$src/demos/common/contextmenu.sh" "$work/menu.png" 'Tutorial Tolvex Pictures' 400 100 "$pictures" --list ;;
  pages-shift) x "$between" --before keydown "$text --exit-after 120000" -- bash "$src/demos/TutorialTolvexTextList/pages.sh" "$text" "$work/ev"
    echo "status $?; the Shift+click's selection: $(grep '^count' "$work/ev" | tr '\n' ' ')" ;;
  header) x "$over" Other bash "$src/demos/TutorialTolvexTextList/header.sh" "$text" "$work/ev" "$work" ;;
  dragdrop) x "$over" Other bash "$src/demos/TutorialTolvexFilesystemDragDrop/dragdrop.sh" "$drag" "$work/drop.png" "$work/report" ;;
  screenshot) x "$over" Other bash "$src/demos/TutorialTolvexTextList/screenshot.sh" "$text" "$work/shot.png"
    echo "status $?; colours in the screenshot: $(convert "$work/shot.png" -format '%k' info:)" ;;
  *) echo "besidewindows-repro.sh: unknown case $2" >&2; exit 2 ;;
esac
echo "status $?"

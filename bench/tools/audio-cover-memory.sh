#!/usr/bin/env bash
# audio-cover-memory.sh PROGRAM MUSIC_DIR CYCLES [SETTLE_SECONDS]: runs the audio demo PROGRAM
# (TutorialTolvexAudios) in the current X display with MUSIC_DIR as the XDG music folder, then
# CYCLES times presses "List", waits SETTLE_SECONDS (4 by default) for the rows and covers, presses
# "Clear all", waits a second and prints the cycle number and the demo's resident memory in MB
# (VmRSS of /proc/PID/status). Needs xdotool. Example, in a virtual display:
#   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bench/tools/audio-cover-memory.sh \
#     build/rel/demos/TutorialTolvexAudios/TutorialTolvexAudios /tmp/music 20
# An MP3 with a large cover, from random noise (ImageMagick, ffmpeg):
#   convert -size 2400x2400 xc: +noise Random -quality 100 cover.jpg          # about 17 MB
#   ffmpeg -f lavfi -i sine=duration=3 -i cover.jpg -map 0:a -map 1:v -c:v copy \
#     -id3v2_version 3 /tmp/music/cover.mp3
set -euo pipefail
prog=$1
music=$(realpath "$2")
cycles=$3
settle=${4:-4}
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
printf 'XDG_MUSIC_DIR="%s"\n' "$music" >"$config/user-dirs.dirs"
XDG_CONFIG_HOME=$config "$prog" &
pid=$!
id=$(xdotool search --sync --name "Tutorial Tolvex Audios" | head -n 1)
sleep 1
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
# The buttons sit at the form's bottom corners (List at the left, Clear all at the right).
read -r width height < <(xdotool getwindowgeometry "$id" | awk -F'[ x]+' '/Geometry/ { print $3, $4 }')
click() {
  xdotool mousemove --window "$id" "$1" "$2" click 1
}
echo "cycle rss_mb"
echo "0 $(rss)"
for c in $(seq "$cycles"); do
  click 48 $((height - 50))
  sleep "$settle"
  click $((width - 50)) $((height - 50))
  sleep 1
  echo "$c $(rss)"
done
kill "$pid"
wait "$pid" 2>/dev/null || true

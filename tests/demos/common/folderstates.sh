#!/usr/bin/env bash
# folderstates.sh DEMO PROGRAM WORK WAY: a demo over a shell view (DEMO: dragdrop, audio or pictures)
# in the current X display lists a folder (for the audio and picture demos, the music or pictures
# folder of a home made in WORK), and the folder changes WAY (below). Each step waits for what the
# demo reports (--events, in WORK); the times the view took are printed as "NAME MS ms" lines.
#   unreadable-at-listing  the folder is listed without read permission: "Cannot read"; readable
#                          again, a file made and the folder touched: every entry gets its row
#   unreadable-later       the listed folder loses its read permission ("Cannot read"), a file is
#                          made meanwhile, and gets it back: every entry gets its row
#   unreadable-volume-top  as unreadable-at-listing, the folder being a volume's top folder (a
#                          tmpfs), whose permissions no folder above it is told of
#   names-only             the folder may be read but not searched (mode 644: names, no entries):
#                          "Cannot read" as for mode 000; searchable again, every entry its row
#   names-only-later       as names-only, the listed folder losing its search permission
#   umount, umount-lazy    the folder lies on a volume (a tmpfs standing for a USB stick) that is
#                          unmounted while it is shown (umount; umount -l while another program is
#                          in the volume, so that it lives on detached): the first try succeeds and
#                          the view says that the folder can no longer be reached
#   umount-volume-top      as umount, the folder being the volume's top folder
# The ways with a volume run in a mount namespace of their own (as root); where mounts cannot be
# made the script ends with status 77. As the superuser the demo runs without the rights that pass
# over permissions, as any user runs.
set -euo pipefail
demo=$1
prog=$2
work=$3
way=$4
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures

case $way in
  unreadable-volume-top | umount | umount-lazy | umount-volume-top)
    if [ "${FOLDERSTATES_OWN_MOUNTS:-}" != 1 ]; then
      [ "$(id -u)" = 0 ] || { echo "folderstates.sh: mounting needs root" >&2; exit 77; }
      unshare -m --propagation private true 2>/dev/null || { echo "folderstates.sh: no mount namespace of our own" >&2; exit 77; }
      FOLDERSTATES_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
    fi
    ;;
esac

events=$work/events
home=$work/home
rm -rf "$events" "$home" "$work/vol"
: >"$events"
mkdir -p "$home/.config"
pid=
holder=

fail() {
  echo "folderstates.sh ($demo, $way): $1" >&2
  echo "the demo's last reports:" >&2
  tail -n 12 "$events" >&2 || true
  exit 1
}
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  [ -n "$holder" ] && { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
  chmod -R u+rwx "$work" 2>/dev/null || true
  mountpoint -q "$work/vol" 2>/dev/null && umount -l "$work/vol" 2>/dev/null || true
}
trap cleanup EXIT

# The kind of file each demo shows a row for, and a way to make the Nth.
case $demo in
  dragdrop) make_file() { echo "file $2" >"$1/$2.txt"; } ;;
  audio)
    make_file() {
      local kinds=(artistonly.mp3 stereo16.wav vorbis.ogg full.flac)
      local kind=${kinds[$(($3 % 4))]}
      cp "$fixtures/audioview/$kind" "$1/$2.${kind##*.}"
    }
    ;;
  pictures)
    make_file() {
      local kinds=(plain.jpg size-photo.png exif-ii.jpg size-comma.gif)
      local kind=${kinds[$(($3 % 4))]}
      cp "$fixtures/pictures/$kind" "$1/$2.${kind##*.}"
    }
    ;;
  *) fail "no demo $demo" ;;
esac

# The listed folder, and what is made before the demo starts.
case $way in
  umount | umount-lazy)
    mkdir -p "$work/vol"
    mount -t tmpfs -o size=8m,mode=0755 usbstick "$work/vol" || exit 77
    folder=$work/vol/shown
    mkdir "$folder"
    ;;
  unreadable-volume-top | umount-volume-top)
    mkdir -p "$work/vol"
    mount -t tmpfs -o size=8m,mode=0755 usbstick "$work/vol" || exit 77
    folder=$work/vol
    ;;
  *)
    folder=$work/shown
    rm -rf "$folder"
    mkdir "$folder"
    ;;
esac
name=$(basename "$folder")
make_file "$folder" alpha 0
make_file "$folder" beta 1
case $way in
  unreadable-at-listing | unreadable-volume-top) chmod 000 "$folder" ;;
  names-only) chmod 644 "$folder" ;;
esac

cat >"$home/.config/user-dirs.dirs" <<EOF
XDG_MUSIC_DIR="$folder"
XDG_PICTURES_DIR="$folder"
EOF
run=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache")
if [ "$(id -u)" = 0 ]; then run+=(setpriv --bounding-set=-dac_override,-dac_read_search); fi
run+=("$prog")
[ "$demo" = dragdrop ] && run+=("$folder")
"${run[@]}" --list --events "$events" >"$work/output.txt" 2>&1 &
pid=$!

ms() { date +%s%3N; }
# When the demo wrote its last report (the report file's modification time), in ms.
reported_ms() { date -r "$events" +%s%3N; }
# wait_until WHAT COMMAND...: waits while the demo runs until COMMAND succeeds (at most a minute, or
# FOLDERSTATES_WAIT seconds).
wait_until() {
  local what=$1 until=$((SECONDS + ${FOLDERSTATES_WAIT:-60}))
  shift
  while [ "$SECONDS" -lt "$until" ]; do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the demo ended before $what"
    sleep 0.05
  done
  fail "$what did not come within ${FOLDERSTATES_WAIT:-60} s"
}
# The last report's rows, and its message ("" when it has none); the picture demo's listing stages
# between reports are no part of them.
last_rows() { grep '^rows' "$events" | tail -n 1; }
last_message() { grep -v -E '^(listed|listing ended|idle) ' "$events" | tac | awk '/^rows/ && seen { exit } { seen = 1 } /^message / { print substr($0, 9) }' | head -n 1; }
sorted_words() { tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' '; }
rows_are_folder() {
  local want got
  want=$(find "$folder" -mindepth 1 -maxdepth 1 -printf '%f\n' | sorted_words)
  got=$(last_rows | cut -c 5- | sorted_words)
  [ -n "$want" ] && [ "$got" = "$want" ] && [ -z "$(last_message)" ]
}
message_is() { [ "$(last_message)" = "$1" ] && [ "$(last_rows)" = rows ]; }
message_starts() { case "$(last_message)" in "$1"*) [ "$(last_rows)" = rows ] ;; *) return 1 ;; esac; }
cannot_read="Cannot read \"$name\": Access is denied."

case $way in
  unreadable-at-listing | unreadable-volume-top | names-only)
    wait_until "\"$cannot_read\"" message_is "$cannot_read"
    t0=$(ms)
    chmod 755 "$folder"
    make_file "$folder" gamma 2
    touch "$folder"
    wait_until "a row for every entry" rows_are_folder
    echo "rows $(($(reported_ms) - t0)) ms"
    ;;
  unreadable-later | names-only-later)
    wait_until "the first rows" rows_are_folder
    if [ "$way" = unreadable-later ]; then chmod 000 "$folder"; else chmod 644 "$folder"; fi
    t0=$(ms)
    wait_until "\"$cannot_read\"" message_is "$cannot_read"
    echo "cannot-read $(($(reported_ms) - t0)) ms"
    make_file "$folder" gamma 2
    t0=$(ms)
    chmod 755 "$folder"
    wait_until "a row for every entry" rows_are_folder
    echo "rows $(($(reported_ms) - t0)) ms"
    ;;
  umount | umount-lazy | umount-volume-top)
    wait_until "the first rows" rows_are_folder
    flags=()
    if [ "$way" = umount-lazy ]; then
      flags=(-l)
      (cd "$work/vol" && exec sleep 600) &
      holder=$!
      in_volume() { [ "$(stat -L -c %d "/proc/$holder/cwd" 2>/dev/null)" = "$(stat -c %d "$work/vol")" ]; }
      wait_until "the other program in the volume" in_volume
    fi
    out=
    out=$(umount "${flags[@]}" "$work/vol" 2>&1) || fail "umount ${flags[*]} failed: $out"
    t0=$(ms)
    wait_until "\"The folder \"$name\" can no longer be reached\"" message_starts "The folder \"$name\" can no longer be reached"
    echo "unreachable $(($(reported_ms) - t0)) ms: $(last_message)"
    ;;
  *) fail "no way $way" ;;
esac
echo "passed"

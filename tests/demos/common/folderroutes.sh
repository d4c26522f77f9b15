#!/usr/bin/env bash
# folderroutes.sh DEMO PROGRAM WORK WAY: as folderstates.sh, a demo over a shell view (DEMO: dragdrop,
# audio or pictures) in the current X display lists a folder (for the audio and picture demos, the
# music or pictures folder of a home made in WORK) that changes WAY, by routes folderstates.sh does
# not take. Each step waits for what the demo reports (--events, in WORK).
#   parent-unsearchable-at-listing  the listed folder's parent may not be searched (mode 000) when
#                                   the folder is listed, so that the folder cannot be read: the view
#                                   says 'Cannot read "NAME": Access is denied.'; the parent given
#                                   its permissions back and a file made, every entry gets its row
#   parent-unsearchable-later       as above, the parent losing its permissions while the folder is
#                                   shown
#   umount-while-pictures-are-read  the folder lies on a volume (a tmpfs) and holds large pictures
#                                   (for the audio demo, audio files with large covers) whose
#                                   thumbnails or covers take a while: the volume is unmounted as
#                                   soon as the rows are shown, and the first try succeeds
#   readable-before-watched         the folder is listed without read permission ("Cannot read") and
#                                   gets it back in the moment between the view's read and the start
#                                   of its watch (the demo is held there by strace, as a busy machine
#                                   may hold it): every entry gets its row, a file made later too
#   mounted-again                   the folder lies on a volume (an ext4 image) that is unmounted and
#                                   mounted again at the same place while the demo is not scheduled
#                                   (stopped, as on a busy machine): the view either says that the
#                                   folder can no longer be reached or shows the folder as it is on
#                                   the volume mounted again, a file made there later too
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
events=$work/events
wait_seconds=${FOLDERROUTES_WAIT:-}
# shellcheck source=folderlib.sh
. "$here/folderlib.sh"

case $way in
  umount-while-pictures-are-read | mounted-again)
    own_mount_namespace "$@"
    ;;
esac

home=$work/home
rm -rf "$events" "$home" "$work/vol" "$work/above"
: >"$events"
pid=

cleanup() {
  local status=$?
  # (Stopped before the demo under strace was found, it is found now: strace gone, it would run on.)
  if [ -n "${tracer:-}" ] && [ -z "$pid" ]; then pid=$(pgrep -P "$tracer" | head -n 1 || true); fi
  drop_tracer
  # (Thirty seconds, or DEMO_CLOSE_SECONDS: the script ends well within the test's time limit.)
  stop_demo "${DEMO_CLOSE_SECONDS:-30}" || demo_did_not_end=1
  chmod -R u+rwx "$work" 2>/dev/null || true
  # (A loop device mounted with -o loop goes with its last unmount.)
  mountpoint -q "$work/vol" 2>/dev/null && { umount "$work/vol" 2>/dev/null || umount -l "$work/vol" 2>/dev/null || true; }
  [ -z "${demo_did_not_end:-}" ] || exit 1
  exit "$status"
}
trap cleanup EXIT

# A PNG of WIDTH x HEIGHT pixels that compresses well (small on disk, long to decode).
make_large_png() {
  python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
row = b"\0" + bytes((x * 7) & 0xFF for x in range(w * 3))
z = zlib.compressobj(6)
data = b"".join(z.compress(row) for _ in range(h)) + z.flush()
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))
EOF
}

# The listed folder, and what is made before the demo starts.
case $way in
  readable-before-watched)
    command -v strace >/dev/null || { echo "folderroutes.sh: strace missing" >&2; exit 77; }
    folder=$work/shown
    rm -rf "$folder"
    mkdir "$folder"
    ;;
  parent-unsearchable-at-listing | parent-unsearchable-later)
    mkdir -p "$work/above"
    folder=$work/above/shown
    mkdir "$folder"
    ;;
  umount-while-pictures-are-read)
    mkdir -p "$work/vol"
    mount -t tmpfs -o size=64m,mode=0755 usbstick "$work/vol" || exit 77
    folder=$work/vol/shown
    mkdir "$folder"
    ;;
  mounted-again)
    command -v mkfs.ext4 >/dev/null || { echo "folderroutes.sh: mkfs.ext4 missing" >&2; exit 77; }
    mkdir -p "$work/vol"
    truncate -s 16M "$work/stick.img"
    mkfs.ext4 -q -F "$work/stick.img" >/dev/null 2>&1 || exit 77
    mount -o loop "$work/stick.img" "$work/vol" 2>/dev/null || { echo "folderroutes.sh: no loop mounts here" >&2; exit 77; }
    folder=$work/vol/shown
    mkdir "$folder"
    ;;
  *) fail "no way $way" ;;
esac
name=$(basename "$folder")
make_file "$folder" alpha 0
make_file "$folder" beta 1
if [ "$way" = umount-while-pictures-are-read ]; then
  # (The audio demo reads each cover more than once: smaller covers keep its run short.)
  if [ "$demo" = audio ]; then make_large_png "$work/large.png" 4000 4000; else make_large_png "$work/large.png" 8000 8000; fi
  for i in 1 2 3 4; do
    case $demo in
      audio)
        ffmpeg -loglevel error -f lavfi -i "sine=d=1" -i "$work/large.png" -map 0 -map 1 -c:a libmp3lame -c:v copy \
          -id3v2_version 3 -metadata:s:v comment="Cover (front)" -y "$folder/large$i.mp3" </dev/null ||
          fail "ffmpeg could not make an audio file with a cover"
        ;;
      *) cp "$work/large.png" "$folder/large$i.png" ;;
    esac
  done
fi
[ "$way" = parent-unsearchable-at-listing ] && chmod 000 "$work/above"
[ "$way" = readable-before-watched ] && chmod 000 "$folder"

home_of "$home" "$folder"
if [ "$way" = readable-before-watched ]; then
  # The demo stops (SIGSTOP) when it has made the inotify instance of its first watch: after the
  # listing read the folder, before the folder is watched.
  run+=(strace -f -o "$work/strace.log" -e trace=inotify_init1 -e inject=inotify_init1:signal=SIGSTOP:when=1)
fi
run+=("$prog")
[ "$demo" = dragdrop ] && run+=("$folder")
"${run[@]}" --list --events "$events" >"$work/output.txt" 2>&1 &
pid=$!
tracer=
if [ "$way" = readable-before-watched ]; then
  tracer=$pid
  deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    pid=$(pgrep -P "$tracer" | head -n 1 || true)
    [ -n "$pid" ] && break
    pause 0.05
  done
  [ -n "$pid" ] || fail "the demo did not start under strace"
fi

has_message() { [ -n "$(last_message)" ] && [ "$(last_rows)" = rows ]; }
cannot_read="Cannot read \"$name\": Access is denied."
# The demo says what it should, or the test ends with what it says instead.
expect_message() {
  wait_until "a message (\"$1\")" has_message
  [ "$(last_message)" = "$1" ] || fail "the view says \"$(last_message)\" instead of \"$1\""
}

case $way in
  parent-unsearchable-at-listing)
    expect_message "$cannot_read"
    chmod 755 "$work/above"
    make_file "$folder" gamma 2
    wait_until "a row for every entry" rows_are_folder
    ;;
  parent-unsearchable-later)
    wait_until "the first rows" rows_are_folder
    chmod 000 "$work/above"
    # (No path leads to the folder it shows: the view may say so, with the reason.)
    wait_until "a message" has_message
    case "$(last_message)" in
      "$cannot_read" | "The folder \"$name\" can no longer be reached: Access is denied.") ;;
      *) fail "the view says \"$(last_message)\" instead that the folder cannot be read" ;;
    esac
    make_file "$folder" gamma 2
    chmod 755 "$work/above"
    wait_until "a row for every entry" rows_are_folder
    ;;
  umount-while-pictures-are-read)
    wait_until "the first rows" rows_are_folder
    out=
    out=$(umount "$work/vol" 2>&1) || fail "umount failed at the first try: $out; the demo held: $(ls -l "/proc/$pid/fd" 2>/dev/null | grep -o "$work/vol/.*" | tr '\n' ' ')"
    wait_until "\"The folder \"$name\" can no longer be reached\"" message_starts "The folder \"$name\" can no longer be reached"
    ;;
  readable-before-watched)
    held() { grep -q 'stopped by SIGSTOP' "$work/strace.log" 2>/dev/null; }
    wait_until "the demo held before its watch" held
    # From here on the demo runs untraced: no later thread is held, and its exit (the sanitizers'
    # leak check among it) is its own.
    drop_tracer
    running "$pid" || fail "the demo ended when strace was ended"
    [ "$(awk '/^TracerPid:/ { print $2 }' "/proc/$pid/status")" = 0 ] || fail "the demo is still traced"
    chmod 755 "$folder"
    make_file "$folder" gamma 2
    kill -CONT "$pid"
    reported() { [ -n "$(last_rows)" ]; }
    wait_until "the first report" reported
    make_file "$folder" delta 3
    wait_until "a row for every entry" rows_are_folder
    ;;
  mounted-again)
    wait_until "the first rows" rows_are_folder
    # Unmounted and mounted again before the demo runs again: a machine busy elsewhere, or a script
    # that checks the volume, does so.
    kill -STOP "$pid"
    umount "$work/vol" || fail "umount failed"
    mount -o loop "$work/stick.img" "$work/vol" || fail "the volume could not be mounted again"
    kill -CONT "$pid"
    said_or_shows() { message_starts "The folder \"$name\" can no longer be reached" || rows_are_folder; }
    make_file "$folder" gamma 2
    wait_until "the message that the folder can no longer be reached, or a row for every entry" said_or_shows
    if ! message_starts "The folder \"$name\" can no longer be reached"; then
      # The view shows the folder of the volume mounted again: it follows it as any listed folder.
      make_file "$folder" delta 3
      wait_until "the message that the folder can no longer be reached, or a row for the file made later" said_or_shows
    fi
    ;;
esac
echo "passed"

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
events=$work/events
wait_seconds=${FOLDERSTATES_WAIT:-}
# shellcheck source=folderlib.sh
. "$here/folderlib.sh"

case $way in
  unreadable-volume-top | umount | umount-lazy | umount-volume-top)
    own_mount_namespace "$@"
    ;;
esac

home=$work/home
rm -rf "$events" "$home" "$work/vol"
: >"$events"
pid=
holder=

cleanup() {
  local status=$?
  # (Thirty seconds, or DEMO_CLOSE_SECONDS: the script ends well within the test's time limit.)
  stop_demo "${DEMO_CLOSE_SECONDS:-30}" || demo_did_not_end=1
  [ -n "$holder" ] && { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
  chmod -R u+rwx "$work" 2>/dev/null || true
  mountpoint -q "$work/vol" 2>/dev/null && umount -l "$work/vol" 2>/dev/null || true
  [ -z "${demo_did_not_end:-}" ] || exit 1
  exit "$status"
}
trap cleanup EXIT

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

home_of "$home" "$folder"
run+=("$prog")
[ "$demo" = dragdrop ] && run+=("$folder")
"${run[@]}" --list --events "$events" >"$work/output.txt" 2>&1 &
pid=$!

ms() { date +%s%3N; }
# When the demo wrote its last report (the report file's modification time), in ms.
reported_ms() { date -r "$events" +%s%3N; }
message_is() { [ "$(last_message)" = "$1" ] && [ "$(last_rows)" = rows ]; }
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
      # (Its output is not the script's: the test reads that until every holder has ended.)
      (cd "$work/vol" && exec sleep 600) </dev/null >/dev/null 2>&1 &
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

#!/usr/bin/env bash
# folderplaces.sh DEMO PROGRAM WORK WAY: as folderstates.sh, a demo over a shell view (DEMO: dragdrop,
# audio or pictures) in the current X display lists a folder (for the audio and picture demos, the
# music or pictures folder of a home made in WORK), and what stands at the folder's place changes WAY.
# Each step waits for what the demo reports (--events, in WORK); what the view says must be true at
# each step and go once it is no longer true.
#   mounted-again-same-device   the folder lies on a volume (an ext4 image on a loop device) that is
#                               unmounted ("can no longer be reached") and mounted again through the
#                               same loop device: every entry gets its row, a file made later too
#   mounted-again-other-device  as above, the volume coming back through another loop device (its
#                               files have another device number), as a stick plugged in again does
#   made-again-same-inode       the folder (on an ext4 volume, which gives a freed inode again at
#                               once) is removed ("no longer exists") and made again with a file,
#                               taking the inode it had: every entry gets its row
#   made-again-other-inode      the folder is removed and another folder elsewhere takes its inode
#                               (the view never goes there nor shows its file); the folder made again
#                               (another inode) is read
#   unreadable-inode-taken      as made-again-other-inode, the folder listed without read permission
#                               ("Cannot read"), so that no watch of it tells its removal
#   hidden-made-again           the folder is listed while the folder above it may not be searched
#                               ("Cannot read"); it is removed, the folder above searchable again
#                               (the view says the folder is not found), and it is made again: read
#   mount-point-row             the folder holds a folder STICK2 on which a volume (a tmpfs) is
#                               mounted and unmounted: its row shows the volume ("volume STICK2")
#                               while it is mounted and the plain folder after
#   drives                      (the drag-and-drop demo alone) the demo shows the drives; two volumes
#                               mounted get their rows, and unmounted lose them
# Every way runs in a mount namespace of its own (as root); where mounts cannot be made the script
# ends with status 77. As the superuser the demo runs without the rights that pass over permissions,
# as any user runs.
set -euo pipefail
demo=$1
prog=$2
work=$3
way=$4
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../fixtures
events=$work/events
wait_seconds=${FOLDERPLACES_WAIT:-60}
# shellcheck source=folderlib.sh
. "$here/folderlib.sh"

own_mount_namespace "$@"

home=$work/home
rm -rf "$events" "$home" "$work/vol"
: >"$events"
pid=
loops=()

cleanup() {
  local status=$?
  # (Thirty seconds: the script ends well within the test's time limit.)
  stop_demo 30 || demo_did_not_end=1
  chmod -R u+rwx "$work" 2>/dev/null || true
  local m
  for m in "$work/vol" "$work/vol/T/shown/STICK2" "$work/stick1" "$work/stick2" "$work/shown/STICK2"; do
    mountpoint -q "$m" 2>/dev/null && { umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; }
  done
  for m in "${loops[@]}"; do losetup -d "$m" 2>/dev/null || true; done
  [ -z "${demo_did_not_end:-}" ] || exit 1
  exit "$status"
}
trap cleanup EXIT

# attach: the volume's image on the first free loop device, mounted.
attach() {
  local dev
  dev=$(losetup -f --show "$work/stick.img") || fail "no loop device for the image"
  loops+=("$dev")
  mount "$dev" "$work/vol" || fail "the volume could not be mounted through $dev"
  device=$dev
}
# unplug: the volume unmounted. Its loop device stays bound to the image until the clean-up: the
# kernel lets a loop device go some time after it is asked to, and another program may take it
# meanwhile, so the volume comes back "through the same device" by mounting that device again, and
# "through another device" by binding the image to a second one while the first is still held.
unplug() {
  umount "$work/vol" || fail "umount failed"
}
inode() { stat -c %i "$1"; }

case $way in
  mounted-again-* | made-again-* | unreadable-inode-taken | hidden-made-again)
    command -v mkfs.ext4 >/dev/null || { echo "folderplaces.sh: mkfs.ext4 missing" >&2; exit 77; }
    mkdir -p "$work/vol"
    truncate -s 16M "$work/stick.img"
    mkfs.ext4 -q -F "$work/stick.img" >/dev/null 2>&1 || exit 77
    losetup -f >/dev/null 2>&1 || { echo "folderplaces.sh: no loop devices here" >&2; exit 77; }
    attach
    # (Folders below one folder of the volume's top share its group of inodes.)
    mkdir -p "$work/vol/T/P" "$work/vol/T/Q"
    folder=$work/vol/T/P/shown
    ;;
  mount-point-row)
    folder=$work/shown
    rm -rf "$folder"
    mkdir -p "$folder/STICK2"
    ;;
  drives)
    [ "$demo" = dragdrop ] || fail "the drives are shown by the drag-and-drop demo"
    folder=
    ;;
  *) fail "no way $way" ;;
esac
if [ -n "$folder" ]; then
  mkdir -p "$folder"
  name=$(basename "$folder")
  make_file "$folder" alpha 0
  make_file "$folder" beta 1
  [ "$way" = unreadable-inode-taken ] && chmod 000 "$folder"
  [ "$way" = hidden-made-again ] && chmod 000 "$(dirname "$folder")"
  home_of "$home" "$folder"
else
  home_of "$home" "$work"
fi
run+=("$prog")
[ "$demo" = dragdrop ] && [ -n "$folder" ] && run+=("$folder")
"${run[@]}" --list --events "$events" >"$work/output.txt" 2>&1 &
pid=$!

message_is() { [ "$(last_message)" = "$1" ] && [ "$(last_rows)" = rows ]; }
cannot_read="Cannot read \"${name:-}\": Access is denied."
not_found="The folder \"${name:-}\" can no longer be reached: The item could not be found."
# The lines of the demo's last report (those before its last "rows" line).
last_report() { awk '/^rows/ { last = block; block = ""; next } { block = block $0 "\n" } END { printf "%s", last }' "$events"; }
has_volume_row() { last_report | grep -qx "volume $1"; }
shows_plain_row() { last_report | grep -q "^row $1 " && ! has_volume_row "$1"; }
rows_have() { case "$(last_rows) " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
rows_lack() { [ -n "$(last_rows)" ] && ! rows_have "$1"; }
# The view never showed another folder than the listed one, nor a file of it.
only_the_listed_folder() {
  local other
  other=$(grep '^folder ' "$events" | grep -v -x "folder $folder" | head -n 1 || true)
  [ -z "$other" ] || fail "the view went to another folder: \"${other#folder }\""
  ! grep -q "^row $1 " "$events" || fail "the view showed $1, a file of another folder"
}
# make_again_with_a_file: the folder made again, with a file; every entry gets its row.
make_again_with_a_file() {
  mkdir "$folder"
  make_file "$folder" gamma 2
  wait_until "a row for every entry of the folder made again" rows_are_folder
}

case $way in
  mounted-again-same-device | mounted-again-other-device)
    wait_until "the first rows" rows_are_folder
    was=$device
    unplug
    wait_until "\"The folder \"$name\" can no longer be reached\"" message_starts "The folder \"$name\" can no longer be reached"
    if [ "$way" = mounted-again-same-device ]; then
      mount "$was" "$work/vol" || fail "the volume could not be mounted through $was again"
    else
      attach
      [ "$device" != "$was" ] || fail "the volume came back through the loop device it had"
    fi
    wait_until "a row for every entry once the volume is back" rows_are_folder
    make_file "$folder" gamma 2
    wait_until "a row for the file made later" rows_are_folder
    ;;
  made-again-same-inode)
    wait_until "the first rows" rows_are_folder
    had=$(inode "$folder")
    rm -rf "$folder"
    wait_until "\"The folder \"$name\" no longer exists.\"" message_is "The folder \"$name\" no longer exists."
    mkdir "$folder"
    [ "$(inode "$folder")" = "$had" ] || fail "the folder made again did not take the inode it had (the case needs it)"
    make_file "$folder" gamma 2
    wait_until "a row for every entry of the folder made again" rows_are_folder
    ;;
  made-again-other-inode | unreadable-inode-taken)
    if [ "$way" = unreadable-inode-taken ]; then
      wait_until "\"$cannot_read\"" message_is "$cannot_read"
      gone=$not_found
    else
      wait_until "the first rows" rows_are_folder
      gone="The folder \"$name\" no longer exists."
    fi
    had=$(inode "$folder")
    rm -rf "$folder"
    mkdir "$work/vol/T/Q/holiday"
    echo "not the listed folder's" >"$work/vol/T/Q/holiday/beach.txt"
    [ "$(inode "$work/vol/T/Q/holiday")" = "$had" ] || fail "the other folder did not take the listed folder's inode (the case needs it)"
    wait_until "\"$gone\"" message_is "$gone"
    only_the_listed_folder beach.txt
    make_again_with_a_file
    only_the_listed_folder beach.txt
    ;;
  hidden-made-again)
    wait_until "\"$cannot_read\"" message_is "$cannot_read"
    rm -rf "$folder"
    chmod 755 "$(dirname "$folder")"
    wait_until "\"$not_found\"" message_is "$not_found"
    make_again_with_a_file
    ;;
  mount-point-row)
    wait_until "the first rows" rows_are_folder
    mount -t tmpfs -o size=4m stick "$folder/STICK2" || exit 77
    wait_until "the row of STICK2 showing the volume" has_volume_row STICK2
    umount "$folder/STICK2"
    wait_until "the row of STICK2 showing the plain folder" shows_plain_row STICK2
    mount -t tmpfs -o size=4m stick "$folder/STICK2"
    wait_until "the row of STICK2 showing the volume again" has_volume_row STICK2
    umount "$folder/STICK2"
    wait_until "the row of STICK2 showing the plain folder again" shows_plain_row STICK2
    ;;
  drives)
    reported() { [ -n "$(last_rows)" ]; }
    wait_until "the drives" reported
    mkdir -p "$work/stick1" "$work/stick2"
    mount -t tmpfs -o size=4m stick1 "$work/stick1" || exit 77
    mount -t tmpfs -o size=4m stick2 "$work/stick2" || exit 77
    both() { rows_have stick1 && rows_have stick2; }
    wait_until "the rows of the two volumes mounted" both
    umount "$work/stick1"
    umount "$work/stick2"
    neither() { rows_lack stick1 && rows_lack stick2; }
    wait_until "the rows of the two volumes unmounted to go" neither
    ;;
esac
echo "passed"

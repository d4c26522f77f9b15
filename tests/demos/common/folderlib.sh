# folderlib.sh: sourced by folderstates.sh and folderroutes.sh, the scripts in which a demo over a
# shell view lists a folder that is changed from outside. The script sets demo, way, fixtures,
# events, wait_seconds, and later pid (the demo) and folder (the listed folder) before it calls these.

# running, stop_demo: the demo ends, bounded, as every window script ends it.
# shellcheck source=../../../demos/common/demowindow.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../demos/common/demowindow.sh"

# Ends strace (killed: asked to end, it waits for the demo it started, without end), the demo going
# on untraced; a demo strace held stays stopped until it is woken.
drop_tracer() {
  [ -n "${tracer:-}" ] || return 0
  kill -KILL "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  tracer=
}

# own_mount_namespace ARGUMENT...: runs the script again in a mount namespace of its own (as root);
# where none can be made, ends with status 77.
own_mount_namespace() {
  if [ "${FOLDERLIB_OWN_MOUNTS:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "$(basename "$0"): mounting needs root" >&2; exit 77; }
    unshare -m --propagation private true 2>/dev/null || { echo "$(basename "$0"): no mount namespace of our own" >&2; exit 77; }
    FOLDERLIB_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
  fi
}

fail() {
  echo "$(basename "$0") ($demo, $way): $1" >&2
  echo "the demo's last reports:" >&2
  tail -n 12 "$events" >&2 || true
  exit 1
}

# The kind of file each demo shows a row for, and a way to make the Nth: make_file FOLDER NAME N.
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

# The home HOME whose music and pictures folder is FOLDER, and the start of the command that runs
# the demo in it (in `run`): as the superuser without the rights that pass over permissions.
home_of() {
  local home=$1
  mkdir -p "$home/.config"
  cat >"$home/.config/user-dirs.dirs" <<EOF
XDG_MUSIC_DIR="$2"
XDG_PICTURES_DIR="$2"
EOF
  run=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache")
  if [ "$(id -u)" = 0 ]; then run+=(setpriv --bounding-set=-dac_override,-dac_read_search); fi
}

# (A signal that stops the script ends it at the next look of a wait, through its clean-up, which
# goes on whatever comes meanwhile: pause in demowindow.sh. The wait it ended is named.)
waiting_for="the start"

# wait_until WHAT COMMAND...: waits while the demo runs until COMMAND succeeds: at most wait_seconds
# when that is set, else as long as wait_end allows (demowindow.sh: up to the test's deadline).
wait_until() {
  local what=$1 end
  shift
  if [ -n "${wait_seconds:-}" ]; then end=$((EPOCHSECONDS + wait_seconds)); else end=$(wait_end); fi
  waiting_for=$what
  while before_end "$end"; do
    "$@" && return 0
    running "$pid" || fail "the demo ended before $what"
    pause 0.05
  done
  local within="by the test's deadline"
  [ -z "${wait_seconds:-}" ] || within="within $wait_seconds s"
  fail "$what did not come $within"
}
# The last report's rows, and its message ("" when it has none); the picture demo's listing stages
# between reports are no part of them.
last_rows() { grep '^rows' "$events" | tail -n 1; }
last_message() { grep -v -E '^(listed|listing ended|idle) ' "$events" | tac | awk '/^rows/ && seen { exit } { seen = 1 } /^message / { print substr($0, 9) }' | head -n 1; }
sorted_words() { tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' '; }
# The last report shows a row for every entry of the folder (an ext4 volume's lost+found aside),
# and no message.
rows_are_folder() {
  local want got
  want=$(find "$folder" -mindepth 1 -maxdepth 1 ! -name lost+found -printf '%f\n' | sorted_words)
  got=$(last_rows | cut -c 5- | sorted_words)
  [ -n "$want" ] && [ "$got" = "$want" ] && [ -z "$(last_message)" ]
}
message_starts() { case "$(last_message)" in "$1"*) [ "$(last_rows)" = rows ] ;; *) return 1 ;; esac; }

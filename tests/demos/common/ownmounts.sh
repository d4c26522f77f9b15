#!/usr/bin/env bash
# ownmounts.sh PROGRAM [ARGUMENT...]: runs PROGRAM in a mount namespace of its own (as root; else in a
# user namespace of its own; else as it is), so that the volumes it lists hold still while it runs.
# Other programs mount and unmount scratch volumes under the temporary folder meanwhile (tests made
# as root do). A private namespace does not see their new mounts, but it does lose the ones it copied
# once their folder is removed (the kernel then detaches the mount in every namespace): those copies
# are taken away here before PROGRAM starts.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  tmp=${TMPDIR:-/tmp}
  tmp=${tmp%/}
  # Deepest first; the table writes a space in a path as \040.
  awk -v tmp="$tmp/" 'index($2, tmp) == 1 { print $2 }' /proc/self/mounts | sort -r | while IFS= read -r point; do
    umount -l "$(printf '%b' "$point")" 2>/dev/null || true
  done
  exec "$@"
fi
for how in "-m" "-rm"; do
  if unshare "$how" --propagation private true 2>/dev/null; then
    exec unshare "$how" --propagation private "$0" --inside "$@"
  fi
done
exec "$@"

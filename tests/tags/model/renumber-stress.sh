#!/bin/bash
# Runs the write-back cases whose volume is unplugged and plugged in again (ctest -R Renumbered), RUNS
# times, JOBS at once, beside other programs that mount and unmount tmpfs and btrfs volumes and
# attach and detach loop devices in a loop. Counts the failed runs, the failures that say the volume
# came back under its device number, and the mounts and loop devices left after each run.
# Usage: tests/tags/model/renumber-stress.sh BUILD_DIR [RUNS] [JOBS] [CHURNERS] [CTEST_REGEX]   (as root)
# BUILD_DIR is a test build configured with -DARDUNE_TEST_CASES_PER_PROCESS=1, where every case of a
# table is a ctest test of its own (by default a few run under one name).
# e.g. CTEST_REGEX "Renumbered|InPlaceSaveFullDisk" runs them beside tests that mount a tmpfs in a
# mount namespace of their own.
set -u
build=$(cd "$1" && pwd); runs=${2:-20}; jobs=${3:-4}; churners=${4:-2}; tests=${5:-Renumbered}
scratch=$(mktemp -d /tmp/renumber-stress-XXXXXX)
# The tests' own folders go under scratch/tmp, so that only their leftovers are counted.
mkdir "$scratch/tmp" && chmod 0755 "$scratch" && chmod 1777 "$scratch/tmp"
pids=()
leftovers() {  # mounts and loop devices of the tests' folders
  loops=0
  for d in /sys/block/loop*/loop/backing_file; do grep -q "^$scratch/tmp/" "$d" 2>/dev/null && loops=$((loops + 1)); done
  mounts=$(grep -c " $scratch/tmp/" /proc/self/mountinfo)
}
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null; done
  wait 2>/dev/null
  leftovers; [ "$loops$mounts" != 00 ] && echo "at the end: $loops loop devices, $mounts mounts left (swept up)"
  grep " $scratch/" /proc/self/mountinfo | awk '{print $5}' | sort -r | while read -r m; do umount -l "$m"; done
  for d in /sys/block/loop*/loop/backing_file; do
    grep -q "^$scratch" "$d" 2>/dev/null && losetup -d "/dev/$(basename "$(dirname "$(dirname "$d")")")"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
truncate -s 1M "$scratch/loop.img"
truncate -s 320M "$scratch/b.img" && mkfs.btrfs -q -f "$scratch/b.img" >/dev/null
for i in $(seq "$churners"); do
  mkdir -p "$scratch/t$i" "$scratch/b$i"
  # tmpfs mounts come and go: each takes and gives back an unnamed device number.
  setsid unshare -m --propagation private sh -c "while :; do mount -t tmpfs none $scratch/t$i; umount $scratch/t$i; done" &
  pids+=($!)
  # loop devices are taken and let go.
  setsid sh -c "while :; do d=\$(losetup -f --show $scratch/loop.img) && losetup -d \$d; done" >/dev/null 2>&1 &
  pids+=($!)
done
# a btrfs volume mounted and unmounted (two numbers at a time).
setsid unshare -m --propagation private sh -c "while :; do mount -o loop $scratch/b.img $scratch/b1 && umount $scratch/b1; done" >/dev/null 2>&1 &
pids+=($!)
failed=0; cameback=0; leftover=0
for r in $(seq "$runs"); do
  out=$(cd "$build" && TMPDIR=$scratch/tmp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest -R "$tests" -j"$jobs" --output-on-failure 2>&1)
  if ! grep -q "100% tests passed" <<<"$out"; then
    failed=$((failed + 1))
    n=$(grep -c "came back under its device number" <<<"$out"); cameback=$((cameback + n))
    grep -E "Failure|came back|cannot|\*\*\*Failed" <<<"$out" | sort | uniq -c | sed "s/^/run $r: /"
  fi
  leftovers
  if [ "$loops$mounts" != 00 ]; then
    leftover=$((leftover + 1)); echo "run $r: left $loops loop devices, $mounts mounts"
  fi
done
echo "runs: $runs, failed runs: $failed, 'came back' failures: $cameback, runs with leftovers: $leftover"
[ "$failed" = 0 ] && [ "$leftover" = 0 ]

#!/usr/bin/env bash
# Counts the system calls per file that reading a JPEG's size makes, GetJPEGSize beside libjpeg's
# jpeg_read_header: strace -c over jpeg_size on every file of a benchmark set, less a run on no file.
# Usage: bench/tools/jpeg-size-syscalls.sh [build folder, default build/bench] [set: camera|small]
set -euo pipefail
build=${1:-build/bench}
set=${2:-camera}
tool=$build/bench/tools/jpeg_size
corpus=$build/bench/jpegcorpus/$set
[ -d "$corpus" ] || { echo "no files: run $build/bench/bench_JPEGSizeBench first" >&2; exit 1; }
mapfile -t files < <(find "$corpus" -type f | sort)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
count() { awk -v s="$2" '$NF == s { print $4 }' "$1"; }
echo "${#files[@]} files ($set); calls per file:"
for reader in ardune libjpeg; do
  strace -c -o "$tmp/all" "$tool" --$reader "${files[@]}" >/dev/null
  strace -c -o "$tmp/none" "$tool" --$reader >/dev/null
  line="  $reader:"
  for s in openat newfstatat fstat fcntl read pread64 lseek close; do
    a=$(count "$tmp/all" "$s"); n=$(count "$tmp/none" "$s")
    [ -n "$a" ] || continue
    line+=$(awk -v s="$s" -v a="$a" -v n="${n:-0}" -v f="${#files[@]}" 'BEGIN { v = (a - n) / f; if (v > 0.005) printf " %s %.2f", s, v }')
  done
  echo "$line"
done

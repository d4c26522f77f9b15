#!/usr/bin/env bash
# Counts the system calls per file that loading the benchmark corpus through TTags::LoadFromFile
# makes: strace -c over tag_dump --load 1 on every corpus file, less a run on no file.
# Usage: bench/tools/syscalls.sh [build folder, default build/bench]
set -euo pipefail
build=${1:-build/bench}
dump=$build/bench/tools/tag_dump
corpus=$build/bench/tagcorpus
[ -d "$corpus" ] || { echo "no corpus: run $build/bench/bench_TagLoadVsTagLibBench first" >&2; exit 1; }
mapfile -t files < <(find "$corpus" -type f | sort)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
strace -c -f -o "$tmp/all" "$dump" --load 1 "${files[@]}" >/dev/null
strace -c -f -o "$tmp/none" "$dump" --load 1 >/dev/null
count() { awk -v s="$2" '$NF == s { print $4 }' "$1"; }
echo "${#files[@]} files; calls per file:"
for s in openat open newfstatat fstat stat lstat statx read pread64 lseek flock close; do
  a=$(count "$tmp/all" "$s"); n=$(count "$tmp/none" "$s")
  [ -n "$a" ] || continue
  awk -v s="$s" -v a="$a" -v n="${n:-0}" -v f="${#files[@]}" 'BEGIN { printf "  %-11s %6.2f\n", s, (a - n) / f }'
done

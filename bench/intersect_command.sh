#!/usr/bin/env bash
# vorrask intersect on a large simulated grid block, the whole command
# (reading the RPC files and the block file, intersecting every point over
# its own images, writing the points) timed with /usr/bin/time -v:
#   1. 1024 images x 2000 measurements per image on 1 and 8 threads: wall
#      time, peak RSS, bytes of peak RSS per measurement, the thread
#      scaling, and the same bytes out on both counts;
#   2. 64 images x 2000 measurements, the most RPC files the command took
#      before it took any number: time per measurement beside the large
#      block's (the cost should grow with the measurements, not with the
#      images);
#   3. the large block under a limit of 64 open descriptors: every RPC file
#      closed once read.
#
#   bench/intersect_command.sh [BUILD_DIR] [WORK_DIR]
#
# Needs /usr/bin/time. WORK_DIR (default a temporary one, removed after)
# needs about 300 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/timed.sh
build="$(pwd)/${1:-build}"
vorrask="$build/tools/vorrask"
[ -x "$vorrask" ] || { echo "no $vorrask: build first" >&2; exit 1; }
if [ -n "${2:-}" ]; then work="$2"; mkdir -p "$work"; else work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT; fi
cd "$work"
lscpu | grep -m1 "Model name" || true


simulate() {  # name images per-image
  local name="$1" images="$2" per="$3"
  [ -f "$name/block.csv" ] || "$vorrask" simulate --layout grid --images "$images" \
    --measurements-per-image "$per" --seed 11 --out "$name" > /dev/null
}

measurements() { grep -c '^measurement,' "$1/block.csv" | awk '{ print $1 - 1 }'; }

intersect() {  # block log threads
  local block="$1" log="$2" threads="$3"
  timed "$log" "$vorrask" intersect "$block"/image*.rpc --points "$block/block.csv" \
    --threads "$threads"
}

echo "== 1024 images x 2000 measurements"
simulate g1024 1024 2000
n1024=$(measurements g1024)
echo "block: $n1024 measurements, $(($(wc -l < g1024/block.csv))) lines, $(du -m g1024/block.csv | cut -f1) MB"
read -r t1 m1 < <(intersect g1024 i1 1)
read -r t8 m8 < <(intersect g1024 i8 8)
cmp -s i1.out i8.out && same="the same bytes" || same="DIFFERENT output"
echo "vorrask intersect, 1 thread: ${t1} s, ${m1} MB; 8 threads: ${t8} s, ${m8} MB ($same)"
echo "points: $(($(wc -l < i8.out) - 1)), $(grep -c ' 0$' i8.out || true) not intersected"
awk -v t1="$t1" -v t8="$t8" -v m="$m8" -v n="$n1024" \
  'BEGIN { printf "8 threads: %.2f x one; %.0f bytes of peak RSS per measurement\n", t1 / t8, m * 1048576 / n }'

echo "== 64 images x 2000 measurements (the most the command took before)"
simulate g64 64 2000
n64=$(measurements g64)
read -r s1 r1 < <(intersect g64 j1 1)
read -r s8 r8 < <(intersect g64 j8 8)
echo "vorrask intersect, 1 thread: ${s1} s, ${r1} MB; 8 threads: ${s8} s, ${r8} MB ($n64 measurements)"
awk -v a="$t1" -v na="$n1024" -v b="$s1" -v nb="$n64" \
  'BEGIN { printf "microseconds per measurement, 1 thread: 1024 images %.2f, 64 images %.2f\n",
           a * 1e6 / na, b * 1e6 / nb }'

echo "== 1024 RPC files under a limit of 64 open descriptors"
( ulimit -n 64 && "$vorrask" intersect g1024/image*.rpc --points g1024/block.csv --threads 8 > lim.out )
cmp -s lim.out i8.out && echo "the same bytes as without the limit" || echo "DIFFERENT output under the limit"

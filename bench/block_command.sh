#!/usr/bin/env bash
# vorrask adjust on large simulated blocks, the whole command (reading the
# block file and the RPC files, the adjustment, writing the results, report
# and overview) timed with /usr/bin/time -v, beside Ceres' SPARSE_SCHUR on
# the same files in the same run (bench/block_file_ceres.cpp, its solve
# alone timed), 8 threads each:
#   1. 1024 images x 2000 measurements, affine, 0.5 control points per image:
#      wall time, peak RSS, the ratios to Ceres at ftol 1e-12, and the
#      largest correction difference to Ceres run to full convergence;
#   2. 4096 images x 1000 measurements: wall time and peak RSS, and
#      t(4096) / t(1024 x 1000) at equal measurements per image;
#   3. 1024 images x 2000 measurements without control, with the default
#      priors, the simulated DEM as a height prior (5 m) and the measurements
#      weighted by their noise (0.3 px): iterations, and
#      the corrections within 3 posterior sigmas of the truth.
#
#   bench/block_command.sh [BUILD_DIR] [WORK_DIR]
#
# Needs /usr/bin/time and /usr/bin/python3; Ceres where block_file_ceres was
# built (else its columns are left out). WORK_DIR (default a temporary one,
# removed after) needs about 2 GB.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/timed.sh
build="$(pwd)/${1:-build}"
vorrask="$build/tools/vorrask"
ceres="$build/bench/block_file_ceres"
[ -x "$vorrask" ] || { echo "no $vorrask: build first" >&2; exit 1; }
if [ -n "${2:-}" ]; then work="$2"; mkdir -p "$work"; else work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT; fi
cd "$work"
export VORRASK_THREADS=8
lscpu | grep -m1 "Model name" || true


simulate() {  # name images per-image control-density [extra...]
  local name="$1" images="$2" per="$3" density="$4"; shift 4
  [ -f "$name/block.csv" ] || "$vorrask" simulate --layout grid --images "$images" \
    --measurements-per-image "$per" --control-density "$density" --seed 11 --out "$name" "$@" > /dev/null
}

adjust() {  # block out [options...]
  local block="$1" out="$2"; shift 2
  rm -rf "$out"
  timed "$out" "$vorrask" adjust --model affine "$block"/image*.rpc --points "$block/block.csv" \
    --out "$out" --quiet "$@"
}

echo "== 1024 images x 2000 measurements, affine, with control"
simulate b1024 1024 2000 0.5
read -r t1 m1 < <(adjust b1024 o1024)
echo "vorrask adjust: ${t1} s, ${m1} MB ($(sed -n 2p o1024.out))"
if [ -x "$ceres" ]; then
  read -r tc mc < <(timed c1024 "$ceres" b1024/block.csv b1024/image*.rpc --threads 8 --compare o1024)
  solve=$(awk '/ceres_solve_s/ { print $2 }' c1024.out)
  echo "ceres (ftol 1e-12): solve ${solve} s, process ${tc} s, ${mc} MB, $(grep iterations c1024.out)"
  timed f1024 "$ceres" b1024/block.csv b1024/image*.rpc --threads 8 --ftol 1e-16 --compare o1024 > /dev/null
  echo "corrections beside ceres to full convergence: $(grep max_px_diff f1024.out) px"
  awk -v t="$t1" -v s="$solve" -v m="$m1" -v c="$mc" \
    'BEGIN { printf "ratios: time %.3f (vorrask adjust / ceres solve), memory %.3f\n", t / s, m / c }'
fi

echo "== 4096 images x 1000 measurements, and 1024 x 1000 for the ratio"
simulate b4096 4096 1000 0.5
simulate b1024s 1024 1000 0.5
read -r t4 m4 < <(adjust b4096 o4096)
read -r t1s m1s < <(adjust b1024s o1024s)
echo "vorrask adjust 4096: ${t4} s, ${m4} MB ($(sed -n 2p o4096.out)); 1024: ${t1s} s, ${m1s} MB"
awk -v a="$t4" -v b="$t1s" 'BEGIN { printf "t(4096)/t(1024) = %.2f\n", a / b }'
echo "overview.svg of the 4096-image block: $(du -h o4096/overview.svg | cut -f1); files: $(ls o4096 | wc -l)"

echo "== 1024 images x 2000 measurements without control: priors and the DEM"
simulate p1024 1024 2000 0 --dem-cell 50
read -r tp mp < <(adjust p1024 op1024 --prior-sigma default --dem p1024/dem.asc --dem-sigma 5 --noise 0.3)
echo "vorrask adjust: ${tp} s, ${mp} MB ($(sed -n 2p op1024.out))"
/usr/bin/python3 - p1024/truth.csv op1024/summary.json <<'PY'
import json, sys
truth = {}
for line in open(sys.argv[1]):
    f = line.strip().split(",")
    if f[0] == "image" and f[1] != "index":
        truth[f[2]] = [float(v) for v in f[7:13]]
report = json.load(open(sys.argv[2]))
keys = ["CL0", "CLS", "CLL", "CS0", "CSS", "CSL"]
outside, worst, z2 = 0, 0.0, 0.0
for im in report["images"]:
    t = truth[im["output"]]
    for k, key in enumerate(keys):
        z = abs(im["correction"][key] - t[k]) / im["correction_sigma"][key]
        worst = max(worst, z)
        outside += z > 3
        z2 += z * z
n = 6 * len(report["images"])
# Where the posterior sigmas are right, the errors over sigma are standard
# normal: 0.27 % of them lie beyond 3, their mean square is 1, and the
# largest of n of them is near sqrt(2 ln n).
print(f"iterations {report['iterations']}, anchored by priors {report['anchored_by_priors']}, "
      f"corrections outside 3 sigma of the truth: {outside} of {n} "
      f"({0.0027 * n:.1f} expected of normal errors), largest |error| / sigma {worst:.2f}, "
      f"mean square {z2 / n:.3f}")
PY

#!/usr/bin/env bash
# The cost of true ortho: vorrask ortho with and without --occlusion mask on
# the same synthetic scene (bench/ortho_scene.py), whole processes on every
# core, and, given a second build (say of an earlier commit), that build's
# occlusion run beside this one's with a check that both write the same
# bytes.
#
#   bench/ortho_occlusion.sh [BUILD_DIR] [SIZE] [RUNS] [BEFORE_BUILD_DIR] [-- SCENE OPTIONS]
#
# Defaults: build, a 4000 x 4000 image to 1 m UTM on a 30 m DEM, 5 runs, no
# second build; scene options e.g. "--oblique 30" (a view 30 degrees off
# nadir) or "--relief 8 --oblique 50" (steep terrain that hides terrain).
# Needs hyperfine and python3-gdal.
#
# Measured (15 cores of an AMD EPYC, 4000 x 4000, 3 runs; "before": the
# search run for every pixel): occlusion / plain 3.44x before, 2.10x now
# (near nadir); 3.05x and 1.71x with --oblique 30; with --relief 8
# --oblique 50 the test clears about a tenth of the rays and the run takes
# some 10 % longer than before (4.9x against 4.4x, within the runs' spread).
# The files are the same bytes in every case.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
size="${2:-4000}"
runs="${3:-5}"
before="${4:-}"
scene_options=()
for ((k = 1; k <= $#; ++k)); do
  if [ "${!k}" = "--" ]; then scene_options=("${@:k+1}"); break; fi
done
[ "$before" = "--" ] && before=""
vorrask="$(pwd)/$build/tools/vorrask"
[ -x "$vorrask" ] || { echo "no $vorrask: build first" >&2; exit 1; }
[ -z "$before" ] || before="$(cd "$before" && pwd)/tools/vorrask"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
scene="$(pwd)/bench/ortho_scene.py"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$scene" "$size" . "${scene_options[@]}"
run="ortho image.tif --dem dem.tif --resolution 1 --overwrite --quiet"
echo "$(nproc) processors; scene: $size ${scene_options[*]}"
commands=("$vorrask $run --out plain.tif" "$vorrask $run --out occluded.tif --occlusion mask")
[ -z "$before" ] || commands+=("$before $run --out before.tif --occlusion mask")
hyperfine -w 1 -r "$runs" "${commands[@]}"
"$vorrask" ortho image.tif --dem dem.tif --resolution 1 --overwrite --out occluded.tif \
  --occlusion mask 2>&1 | grep -i hidden || true
if [ -n "$before" ]; then
  cmp occluded.tif before.tif && echo "the same bytes as the other build's"
fi

#!/usr/bin/env bash
# vorrask ortho beside gdalwarp -rpc -to RPC_DEM=... on the same image, model,
# DEM and output grid, whole processes on every core, in the same run:
#   - time (hyperfine, which prints the ratio) with bilinear resampling and
#     the same creation options (tiled, DEFLATE);
#   - peak memory (/usr/bin/time -v);
#   - geometry: nearest neighbour on both sides, the share of output pixels
#     that take the same source pixel (gdalwarp with its default -et 0.125
#     approximation and exact with -et 0).
#
#   bench/ortho_vs_gdalwarp.sh [BUILD_DIR] [SIZE] [RUNS] [--large N]
#
# Defaults: build, an 8000 x 8000 image (about 0.8 m pixels) to 1 m UTM on a
# 30 m DEM, 5 runs. --large N adds vorrask's peak memory on an N x N
# image without pixel data (a VRT: reads give zeros). Needs gdal-bin,
# hyperfine, and python3-gdal for the scene.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
size="${2:-8000}"
runs="${3:-5}"
large=""
[ "${4:-}" = "--large" ] && large="${5:-40000}"
vorrask="$(pwd)/$build/tools/vorrask"
scene="$(pwd)/bench/ortho_scene.py"
agreement="$(pwd)/bench/ortho_agreement.py"
[ -x "$vorrask" ] || { echo "no $vorrask: build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$scene" "$size" .

# vorrask chooses the grid; gdalwarp is given the same one.
"$vorrask" ortho image.tif --dem dem.tif --out ours.tif --resolution 1 --quiet
read -r west north east south < <(gdalinfo ours.tif | awk '
  /^Upper Left/ { gsub(/[(),]/, " "); ulx = $3; uly = $4 }
  /^Lower Right/ { gsub(/[(),]/, " "); lrx = $3; lry = $4 }
  END { print ulx, uly, lrx, lry }')
grid="-t_srs EPSG:32649 -te $west $south $east $north -tr 1 1"
create="-co TILED=YES -co COMPRESS=DEFLATE -co PREDICTOR=2"
peer="gdalwarp -q -overwrite -rpc -to RPC_DEM=dem.tif -multi -wo NUM_THREADS=ALL_CPUS $grid $create"
echo "grid: $grid ($(nproc) processors)"

hyperfine -w 1 -r "$runs" \
  "$vorrask ortho image.tif --dem dem.tif --out ours.tif --resolution 1 --overwrite --quiet" \
  "$peer -r bilinear image.tif gdal.tif"

for cmd in "$vorrask ortho image.tif --dem dem.tif --out ours.tif --resolution 1 --overwrite --quiet" \
           "$peer -r bilinear image.tif gdal.tif"; do
  /usr/bin/time -f "peak memory %M kB: ${cmd%% *}" $cmd
done

"$vorrask" ortho image.tif --dem dem.tif --out near.tif --resolution 1 --resampling nearest \
  --nodata 0 --overwrite --quiet
$peer -r near -dstnodata 0 image.tif gdal_near.tif
$peer -r near -dstnodata 0 -et 0 image.tif gdal_exact.tif
/usr/bin/python3 "$agreement" near.tif gdal_near.tif 0
/usr/bin/python3 "$agreement" near.tif gdal_exact.tif 0

if [ -n "$large" ]; then
  mkdir large && /usr/bin/python3 "$scene" "$large" large --virtual
  /usr/bin/time -f "peak memory %M kB, %e s: vorrask ortho on a $large x $large image" \
    "$vorrask" ortho large/image.vrt --dem large/dem.tif --out large/ortho.tif --resolution 1 --quiet
fi

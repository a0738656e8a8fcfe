#!/usr/bin/env bash
# The command line's text pipelines beside their peers, on the same files in
# the same run (hyperfine prints the ratio):
#   vorrask project RPC --pixel gdal   beside   gdaltransform -i -rpc IMAGE
#   vorrask convert wgs84 -> utm:50    beside   cs2cs (longlat WGS84 -> UTM 50)
# one thread each (vorrask --threads 1), then vorrask's thread scaling, and
# the same points as CSV (columns found by name, an id passed through) and
# GeoJSON beside the white-space text, with their peak memory.
#
#   bench/text_pipelines.sh [BUILD_DIR] [LINES] [RUNS]
#
# Defaults: build, 1000000 lines, 5 runs. Needs hyperfine, gdaltransform and
# gdal_create (gdal-bin), cs2cs (proj-bin); a peer that is missing is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
lines="${2:-1000000}"
runs="${3:-5}"
vorrask="$(pwd)/$build/tools/vorrask"
rpc="$(pwd)/examples/sample_block/image0.rpc"
[ -x "$vorrask" ] || { echo "no $vorrask: build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Ground points over the validity box of the sample RPC, and geographic
# points over UTM zone 50, written as a user would (9 decimals).
awk -v n="$lines" 'BEGIN { srand(7); for (i = 0; i < n; i++)
  printf "%.9f %.9f %.3f\n", 108.952588556 + 0.08 * (2 * rand() - 1),
    34.246337499 + 0.06 * (2 * rand() - 1), 830 + 600 * (2 * rand() - 1) }' > ground.txt
awk -v n="$lines" 'BEGIN { srand(9); for (i = 0; i < n; i++)
  printf "%.9f %.9f %.3f\n", 114 + 6 * rand(), 20 + 30 * rand(), 1000 * rand() }' > geo.txt

lscpu | grep 'Model name' || true
echo "$lines lines, $runs runs each"

if command -v gdaltransform >/dev/null && command -v gdal_create >/dev/null; then
  # GDAL reads an image's RPC from IMAGE_rpc.txt ("KEY: value" on every line);
  # the sample has no correction, so both give the same points, GDAL in its
  # pixel convention.
  sed -E 's/^([A-Z_]+_COEFF_[0-9]+)[ \t]+/\1: /' "$rpc" | grep -v -E '^(RFM_CORRECTION|C[LS][0LS]) ' \
    > img_rpc.txt
  gdal_create -q -of GTiff -outsize 20000 20000 -bands 1 -co SPARSE_OK=TRUE img.tif
  head -3 ground.txt | "$vorrask" project "$rpc" --pixel gdal
  head -3 ground.txt | gdaltransform -i -rpc img.tif
  hyperfine --style basic -w 1 -r "$runs" \
    "$vorrask project $rpc --pixel gdal --threads 1 < ground.txt > /dev/null" \
    "gdaltransform -i -rpc img.tif < ground.txt > /dev/null"
fi

if command -v cs2cs >/dev/null; then
  utm="+proj=longlat +datum=WGS84 +to +proj=utm +zone=50 +datum=WGS84"
  head -2 geo.txt | "$vorrask" convert --from wgs84 --to utm:50
  head -2 geo.txt | cs2cs $utm
  hyperfine --style basic -w 1 -r "$runs" \
    "$vorrask convert --from wgs84 --to utm:50 --threads 1 < geo.txt > /dev/null" \
    "cs2cs $utm < geo.txt > /dev/null"
fi

# Peak memory of one run each (the pipelines hold two blocks of bounded
# chunks, under 1 MB a thread beside the ~37 MB the process and its
# libraries take, whatever the input's length or its lines'): at 1 and 8
# threads, one a core, and the default (which other work may lower); on the
# input, on ten times its lines, and on an endless stream of short lines
# cut after 2 * 10^7.
for t in 1 8 "$(nproc)" default; do
  opt=""; [ "$t" = default ] || opt="--threads $t"
  /usr/bin/time -f "vorrask project, $t thread(s): %e s, peak %M KiB" \
    "$vorrask" project "$rpc" $opt < ground.txt > /dev/null
  /usr/bin/time -f "vorrask locate, $t thread(s): %e s, peak %M KiB" \
    "$vorrask" locate "$rpc" --height 800 $opt < ground.txt > /dev/null
  /usr/bin/time -f "vorrask convert, $t thread(s): %e s, peak %M KiB" \
    "$vorrask" convert --from wgs84 --to utm:50 $opt < geo.txt > /dev/null
done
for i in 1 2 3 4 5 6 7 8 9 10; do cat geo.txt; done |
  /usr/bin/time -f "vorrask convert, $((10 * lines)) lines: %e s, peak %M KiB" \
    "$vorrask" convert --from wgs84 --to utm:50 > /dev/null
# (yes ends on SIGPIPE when head has its lines: not a failure of the run.)
{ yes '108.95 34.25 800' || true; } | head -n 20000000 |
  /usr/bin/time -f "vorrask project, endless short lines: %e s, peak %M KiB" \
    "$vorrask" project "$rpc" > /dev/null

# Thread scaling of vorrask itself (the output is the same bytes for any N).
hyperfine --style basic -w 1 -r "$runs" -L threads 1,2,4,8 \
  "$vorrask project $rpc --threads {threads} < ground.txt > /dev/null" \
  "$vorrask convert --from wgs84 --to utm:50 --threads {threads} < geo.txt > /dev/null"

# The same points as tables: CSV in and out, and GeoJSON out (kept whole in
# a temporary file beyond 4 MB), beside the white-space text, one thread
# each and the default; peak memory of each.
awk 'BEGIN { print "id,lon,lat,h" } { printf "p%d,%s,%s,%s\n", NR, $1, $2, $3 }' ground.txt > ground.csv
awk 'BEGIN { print "id,lon,lat,h" } { printf "p%d,%s,%s,%s\n", NR, $1, $2, $3 }' geo.txt > geo.csv
hyperfine --style basic -w 1 -r "$runs" \
  "$vorrask project $rpc --threads 1 < ground.txt > /dev/null" \
  "$vorrask project $rpc --threads 1 --csv < ground.csv > /dev/null" \
  "$vorrask convert --from wgs84 --to wgs84 --threads 1 < geo.txt > /dev/null" \
  "$vorrask convert --from wgs84 --to wgs84 --threads 1 --csv < geo.csv > /dev/null" \
  "$vorrask convert --from wgs84 --to wgs84 --threads 1 --csv --geojson < geo.csv > /dev/null"
for t in 1 default; do
  opt=""; [ "$t" = default ] || opt="--threads $t"
  /usr/bin/time -f "vorrask project --csv, $t thread(s): %e s, peak %M KiB" \
    "$vorrask" project "$rpc" --csv $opt < ground.csv > /dev/null
  /usr/bin/time -f "vorrask convert --csv --geojson, $t thread(s): %e s, peak %M KiB" \
    "$vorrask" convert --from wgs84 --to wgs84 --csv --geojson $opt < geo.csv > /dev/null
done

#!/usr/bin/env bash
# Installs the packages the build, the tests and the benchmarks need on a
# Debian machine. Safe to run again; does nothing when all are present.
#   - build: CMake, g++, pugixml (XML containers), CHOLMOD of SuiteSparse (the
#     block adjustment's sparse Cholesky), GDAL (the optional raster
#     and DEM component), OpenCV (the optional matching component), OpenMP
#     comes with g++;
#   - tests and benchmarks: GoogleTest, Google Benchmark, and the peers the
#     results are compared with (PROJ and its grids, GeographicLib, Ceres,
#     Eigen), hyperfine for the command-line benchmarks (bench/text_pipelines.sh),
#     OpenCV's Python module for the matching benchmark's baseline;
#   - Python module: pybind11 and numpy for Debian's /usr/bin/python3, pytest,
#     Dask and distributed, rasterio (the interoperability tests), and pip,
#     setuptools and wheel (the package that pip builds); GDAL's Python bindings for the
#     tests that write rasters and for the orthorectification benchmark's scene;
#   - fuzzing: clang and libclang-rt-dev (libFuzzer and clang's sanitizer
#     runtimes); the sanitizer build of the tests uses g++'s own runtimes.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang libclang-rt-dev
  libpugixml-dev libsuitesparse-dev libgdal-dev gdal-bin libopencv-dev python3-opencv
  libproj-dev proj-bin proj-data libgeographiclib-dev libceres-dev libeigen3-dev hyperfine
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-dask python3-distributed
  python3-rasterio python3-pip python3-setuptools python3-wheel python3-gdal)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

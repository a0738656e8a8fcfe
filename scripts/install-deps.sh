#!/usr/bin/env bash
# Installs the packages the build, the tests and the benchmarks need on a
# Debian machine. Safe to run again; does nothing when all are present.
# clang and libclang-rt-dev (libFuzzer and clang's sanitizer runtimes) are
# for the fuzz targets (scripts/fuzz.sh); the sanitizer build of the tests
# uses g++'s own runtimes.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang libclang-rt-dev)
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

#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds two programs against
# it: one through find_package(Vorrask), one through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/vorrask/vorrask.h"
cmake -S tests/install -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
# Both consumers run as a user would run them: without LD_LIBRARY_PATH.
env -u LD_LIBRARY_PATH "$prefix/consumer/consumer"
if command -v pkg-config >/dev/null; then
  libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n1)
  flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs vorrask)
  # shellcheck disable=SC2086
  g++ -std=c++17 tests/install/consumer.cpp $flags -o "$prefix/consumer-pc"
  env -u LD_LIBRARY_PATH "$prefix/consumer-pc"
fi
# The Python package, where it was built: importable from the prefix's
# site-packages, finding the installed library through its run path.
package=$(find "$prefix" -path '*/vorrask/__init__.py' -print -quit)
if [ -n "$package" ]; then
  env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$(dirname "$package")")" /usr/bin/python3 -c \
    "import vorrask; assert vorrask.RpcModel.from_dict" >/dev/null
fi
echo "install check passed"

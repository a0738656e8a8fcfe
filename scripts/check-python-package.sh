#!/usr/bin/env bash
# The Python package as pip builds it, from a clean copy of the repository
# with Debian's packages only (no network, no build isolation): a wheel, and
# an install into a private folder that imports with nothing pointing at a
# build tree, the extension finding the bundled libVorrask through its run
# path.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-/usr/bin/python3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# What a clone has: the files git knows (tracked, or new and not ignored),
# without any build tree.
src="$scratch/src"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  { git ls-files -z; git ls-files -z --others --exclude-standard; } |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    xargs -0 cp --parents -t "$src"
else
  # A tree without git: everything but the build trees.
  tar -c --exclude='./build*' --exclude='./.git' . | tar -x -C "$src"
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
(cd "$src" && "$python" -m pip wheel --no-build-isolation --no-deps -q -w "$scratch/wheels" .)
wheel=$(ls "$scratch"/wheels/vorrask-*.whl)
"$python" -m pip install --no-build-isolation --no-deps -q --target "$scratch/site" "$src"
mkdir "$scratch/elsewhere"
(cd "$scratch/elsewhere" && env -u LD_LIBRARY_PATH PYTHONPATH="$scratch/site" "$python" - "$scratch/site" "$wheel" <<'PY'
import os, sys, zipfile
import numpy as np
import vorrask
site = sys.argv[1]
assert vorrask.__file__.startswith(site), vorrask.__file__
# The libraries the extension loaded are the package's own.
maps = open("/proc/self/maps").read()
loaded = {line.split()[-1] for line in maps.splitlines() if "libVorrask.so" in line}
assert loaded and all(p.startswith(site) for p in loaded), loaded
m = vorrask.RpcModel.from_dict({**{k: "1" for k in ("LINE_SCALE", "SAMP_SCALE", "LAT_SCALE",
                                                     "LONG_SCALE", "HEIGHT_SCALE")},
                                **{k: "0" for k in ("LINE_OFF", "SAMP_OFF", "LAT_OFF",
                                                    "LONG_OFF", "HEIGHT_OFF")},
                                "LINE_NUM_COEFF": "0 0 1" + " 0" * 17,
                                "SAMP_NUM_COEFF": "0 1" + " 0" * 18,
                                "LINE_DEN_COEFF": "1" + " 0" * 19,
                                "SAMP_DEN_COEFF": "1" + " 0" * 19})
assert m.projection(0.25, 0.5, 0.0) == (0.25, 0.5)
names = zipfile.ZipFile(sys.argv[2]).namelist()
for want in ("vorrask/__init__.py", "vorrask/libVorrask.so.0", "vorrask/sample_block/image0.rpc"):
    assert want in names, (want, names)
assert any(n.startswith("vorrask/_vorrask") and n.endswith(".so") for n in names), names
print("python package check passed:", os.path.basename(sys.argv[2]))
PY
)

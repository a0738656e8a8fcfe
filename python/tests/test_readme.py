"""The README's Python examples run as pasted, in an empty folder."""

import os
import pathlib
import subprocess
import sys

import pytest

import vorrask

from conftest import SOURCE

# The README's subsections whose Python blocks are complete programs.
RUNNABLE = ["### A worked example", "### Blocks of thousands of images: measurements as lists",
            "### rasterio"]


def python_blocks(heading):
    """The ```python blocks of the README's subsection ``heading``."""
    blocks, block, inside, fence = [], None, False, False
    for line in (SOURCE / "README.md").read_text().splitlines(keepends=True):
        if line.startswith("```"):
            if block is not None:
                blocks.append("".join(block))
                block = None
            elif inside and line.strip() == "```python":
                block = []
            fence = not fence
        elif block is not None:
            block.append(line)
        elif not fence and line.startswith("#"):
            inside = line.strip() == heading
    return blocks


@pytest.mark.parametrize("heading", RUNNABLE)
def test_the_readme_example_runs_as_pasted(tmp_path, heading):
    blocks = python_blocks(heading)
    assert blocks, f"README.md: no Python block under {heading!r}"
    for code in blocks:
        if "import rasterio" in code:
            pytest.importorskip("rasterio")
        # The package under test, wherever the tests found it.
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [str(pathlib.Path(vorrask.__file__).resolve().parents[1])] +
            [p for p in [os.environ.get("PYTHONPATH")] if p]))
        done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, f"{heading}:\n{code}\n{done.stderr}"

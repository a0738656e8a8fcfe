"""The README's axis-order note: EPSG:4326 is lon lat in `vorrask convert`
and lat lon in cs2cs, and its commands give the same point."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import SOURCE


def test_the_readme_commands_give_one_point():
    tool = os.environ.get("VORRASK_TOOL")
    if not tool or not pathlib.Path(tool).is_file():
        pytest.skip("the vorrask command is not built")
    if not shutil.which("cs2cs"):
        pytest.skip("cs2cs (proj-bin) is absent")
    text = (SOURCE / "README.md").read_text()
    note = text[text.index("Axis order: Vorrask puts x before y everywhere"):]
    block = re.search(r"```sh\n(.*?)```", note, re.S).group(1)
    points = []
    for line in block.strip().splitlines():
        command = line.split("#")[0].strip().replace("vorrask convert", f"'{tool}' convert")
        done = subprocess.run(command, shell=True, capture_output=True, text=True, check=True)
        points.append([float(v) for v in done.stdout.split()[:2]])
    assert len(points) == 3
    for e, n in points[1:]:
        assert abs(e - points[0][0]) < 0.01 and abs(n - points[0][1]) < 0.01

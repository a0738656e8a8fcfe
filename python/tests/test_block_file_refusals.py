"""Bad block files: the vorrask command (adjust, intersect) and the Python
module (read_block, adjust; the measurements dense or as lists) refuse each
with the same message, since both use the library's reader and rules."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import vorrask

from conftest import SAMPLE_BLOCK

IMAGES = [str(SAMPLE_BLOCK / f"image{i}.rpc") for i in range(4)]
SAMPLE = (SAMPLE_BLOCK / "block.csv").read_text().splitlines()


def rows_of(kind):
    """Line numbers (0-based) of the data rows of one record type."""
    return [i for i, line in enumerate(SAMPLE)
            if line.startswith(kind + ",") and not line.startswith(kind + ",id,")
            and not line.startswith(kind + ",index,")]


def field(line, i, value):
    f = line.split(",")
    f[i] = value
    return ",".join(f)


def replace(index, text):
    lines = list(SAMPLE)
    lines[index] = text
    return lines


def first(kind, n=0):
    return rows_of(kind)[n]


def control_latitude(lat):
    i = first("point")
    return replace(i, field(SAMPLE[i], 3, lat))


def duplicate_measurement():
    i = first("measurement")
    return SAMPLE[:i + 1] + [SAMPLE[i]] + SAMPLE[i + 1:]


def measurement_field(n, value):
    i = first("measurement")
    return replace(i, field(SAMPLE[i], n, value))


def one_ray_tie():
    tie = next(line.split(",")[1] for line in SAMPLE if line.startswith("point,T"))
    rows = [i for i in rows_of("measurement") if SAMPLE[i].split(",")[1] == tie]
    return [line for i, line in enumerate(SAMPLE) if i not in rows[1:]]


def no_control():
    return [line.replace(",control,", ",check,") for line in SAMPLE]


def one_pixel():
    return [field(field(line, 3, "5000"), 4, "5000") if i in rows_of("measurement") else line
            for i, line in enumerate(SAMPLE)]


def few_in_image(image, keep):
    """Image `image` keeps `keep` measurements; tie and check points left
    with fewer than two rays are dropped."""
    measured = rows_of("measurement")
    of_image = [i for i in measured if SAMPLE[i].split(",")[2] == str(image)]
    dropped = set(of_image[keep:])
    rays = {}
    for i in measured:
        if i not in dropped:
            pid = SAMPLE[i].split(",")[1]
            rays[pid] = rays.get(pid, 0) + 1
    kind = {SAMPLE[i].split(",")[1]: SAMPLE[i].split(",")[2] for i in rows_of("point")}
    gone = {p for p, k in kind.items() if k != "control" and rays.get(p, 0) < 2}
    return [line for i, line in enumerate(SAMPLE)
            if i not in dropped and line.split(",")[1:2] != [] and
            not (line.startswith(("point,", "measurement,")) and line.split(",")[1] in gone)]


# (name, lines of the file, whether the refusal comes from reading the file:
# then intersect refuses it alike).
CASES = [
    ("latitude beyond 90", control_latitude("134.25"), True),
    ("latitude not a number", control_latitude("34.2x"), True),
    ("latitude empty on a control point", control_latitude(""), True),
    ("duplicated measurement", duplicate_measurement(), True),
    ("image index of no image row", measurement_field(2, "5"), True),
    ("image index 70", measurement_field(2, "70"), True),
    ("negative image index", measurement_field(2, "-1"), True),
    ("the missing marker as a sample", measurement_field(3, "-99999"), True),
    ("the missing marker as a line", measurement_field(4, "-99999.0"), True),
    ("sample not a number", measurement_field(3, "nan"), True),
    ("measurement of an undefined point", measurement_field(1, "X0001"), True),
    ("id with a blank", measurement_field(1, "T 1"), True),
    ("misspelt point header", [line.replace("point,id,kind,lat", "point,id,type,lat")
                               for line in SAMPLE], True),
    ("measurement header with a field less", [line.replace(",sample,line", ",sample")
                                              for line in SAMPLE], True),
    ("point row with a field less", replace(first("point"), SAMPLE[first("point")][:-4]), True),
    ("measurement row with a field more", replace(first("measurement"),
                                                  SAMPLE[first("measurement")] + ",1"), True),
    ("unknown record type", replace(first("point"), "pointt" + SAMPLE[first("point")][5:]), True),
    ("unknown kind", replace(first("point"), SAMPLE[first("point")].replace(",control,", ",ground,")),
     True),
    ("sigma below the weights' floor", replace(first("point"), field(SAMPLE[first("point")], 6,
                                                                     "1e-300")), True),
    ("point defined twice", SAMPLE[:first("point") + 1] + [SAMPLE[first("point")]] +
     SAMPLE[first("point") + 1:], True),
    ("image row index twice", replace(first("image", 1), "image,0,image1.rpc"), True),
    ("no measurement rows", [line for line in SAMPLE if not line.startswith("measurement,")], True),
    ("tie point with one ray", one_ray_tie(), False),
    ("no control points", no_control(), False),
    ("too few measurements in an image", few_in_image(3, 2), False),
    ("every measurement at one pixel", one_pixel(), False),
]


def tool():
    path = os.environ.get("VORRASK_TOOL")
    if not path or not pathlib.Path(path).is_file():
        pytest.skip("the vorrask command is not built")
    return path


def command_refusal(args):
    r = subprocess.run([tool(), *args], capture_output=True, text=True)
    assert r.returncode == 1, r.stdout + r.stderr
    prefix = "vorrask: "
    assert r.stderr.startswith(prefix) and r.stderr.count("\n") == 1, r.stderr
    return r.stderr[len(prefix):-1]


@pytest.mark.parametrize("name, lines, on_reading", CASES, ids=[c[0] for c in CASES])
def test_command_and_python_refuse_alike(tmp_path, name, lines, on_reading):
    path = tmp_path / "block.csv"
    path.write_text("\n".join(lines) + "\n")
    models = [vorrask.RpcModel.read(p) for p in IMAGES]
    with pytest.raises(vorrask.Error) as python:
        vorrask.adjust(models, vorrask.read_block(str(path)), model="affine")
    message = str(python.value)
    assert message.startswith(str(path) + ":"), message
    with pytest.raises(vorrask.Error) as as_lists:
        vorrask.adjust(models, vorrask.read_block(str(path), measurements="lists"),
                       model="affine")
    assert str(as_lists.value) == message
    adjusted = command_refusal(["adjust", "--model", "affine", *IMAGES, "--points", str(path),
                                "--out", str(tmp_path / "out")])
    assert adjusted == message
    assert not (tmp_path / "out").exists()
    if on_reading:
        with pytest.raises(vorrask.Error) as read:
            vorrask.read_block(str(path))
        assert str(read.value) == message
        assert command_refusal(["intersect", *IMAGES, "--points", str(path)]) == message


def test_the_sample_block_is_accepted_alike(tmp_path):
    """The table's changes are what is refused: the file they start from
    adjusts through both."""
    path = tmp_path / "block.csv"
    path.write_text("\n".join(SAMPLE) + "\n")
    models = [vorrask.RpcModel.read(p) for p in IMAGES]
    r = vorrask.adjust(models, vorrask.read_block(str(path)), model="affine")
    assert np.isfinite(r.sigma0)
    subprocess.run([tool(), "adjust", "--model", "affine", *IMAGES, "--points", str(path),
                    "--out", str(tmp_path / "out")], check=True, capture_output=True)

"""`vorrask footprint` and `vorrask info --angles`: the command's GeoJSON
and angles against the images' outlines and the rays of the models."""

import json
import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import vorrask

from conftest import SAMPLE_BLOCK


@pytest.fixture(scope="module")
def tool():
    path = os.environ.get("VORRASK_TOOL")
    if not path or not pathlib.Path(path).is_file():
        pytest.skip("the vorrask command is not built")
    return path


def run(tool, *args, cwd=None):
    return subprocess.run([tool, *map(str, args)], capture_output=True, text=True, cwd=cwd)


def outline_distance(m, ring, h):
    lon, lat = np.array(ring).T
    col, row = m.projection(lon, lat, h)
    c0, r0, c1, r1 = m.image_box
    return np.max(np.minimum.reduce([abs(col - c0), abs(col - c1), abs(row - r0), abs(row - r1)]))


def test_a_feature_collection_with_one_outline_per_input(tool, models):
    names = [f"image{i}.rpc" for i in range(4)]
    done = run(tool, "footprint", *names, "--height", 700, "--intervals", 5, cwd=SAMPLE_BLOCK)
    assert done.returncode == 0, done.stderr
    collection = json.loads(done.stdout)
    assert collection["type"] == "FeatureCollection"
    assert [f["properties"]["file"] for f in collection["features"]] == names
    for m, f in zip(models, collection["features"]):
        assert f["type"] == "Feature" and f["properties"]["height"] == 700
        geometry = f["geometry"]
        assert geometry["type"] == "Polygon"
        ring = geometry["coordinates"][0]
        assert len(ring) == 21 and ring[0] == ring[-1]
        assert outline_distance(m, ring, 700) < 1e-6
        assert geometry == m.footprint(alt=700, intervals=5)


def test_footprints_on_a_dem_file(tool, tmp_path, model):
    rasterio = pytest.importorskip("rasterio")
    from rasterio.transform import from_origin
    if not vorrask._vorrask.Model.have_gdal():
        pytest.skip("this build has no GDAL component")
    path = tmp_path / "dem.tif"
    # Covers the image's northern part only: the southern rays miss it.
    with rasterio.open(path, "w", driver="GTiff", width=300, height=100, count=1,
                       dtype="float32", crs="EPSG:4326", nodata=-9999,
                       transform=from_origin(model.lon_offset - 0.15, model.lat_offset + 0.1,
                                             0.001, 0.001)) as ds:
        ds.write(np.full((100, 300), 640.0, np.float32), 1)
    done = run(tool, "footprint", SAMPLE_BLOCK / "image0.rpc", "--dem", path)
    assert done.returncode == 0, done.stderr
    feature = json.loads(done.stdout)["features"][0]
    off = feature["properties"]["off_terrain"]
    assert 0 < off < 64 and f"{off} outline points meet no terrain" in done.stderr
    assert feature["geometry"] == model.footprint(dem=vorrask.Dem.open(path))


@pytest.mark.parametrize("args, status, message", [
    (["footprint", "image0.rpc", "missing.rpc"], 1, "missing.rpc"),
    (["footprint", "image0.rpc", "--height", "9000"], 1, "outside the model's heights"),
    (["footprint", "image0.rpc", "--height", "700", "--dem", "dem.tif"], 2, "give one of them"),
    (["footprint", "image0.rpc", "--intervals", "0"], 2, "--intervals"),
    (["footprint"], 2, "expected one or more"),
])
def test_refusals_write_nothing(tool, args, status, message):
    done = run(tool, *args, cwd=SAMPLE_BLOCK)
    assert done.returncode == status
    assert done.stdout == "" and message in done.stderr


def test_info_shows_the_view_angles_of_the_rays(tool, model):
    done = run(tool, "info", "--angles", SAMPLE_BLOCK / "image0.rpc")
    assert done.returncode == 0, done.stderr
    rows = re.findall(r"lon (\S+), lat (\S+): zenith (\S+), azimuth (\S+)", done.stdout)
    assert len(rows) == 5
    for lon, lat, zenith, azimuth in rows:
        z, a = model.incidence_angles(float(lon), float(lat), model.alt_offset)
        assert abs(z - float(zenith)) < 2e-3 and abs(a - float(azimuth)) < 2e-3
    assert "View towards the sensor" not in run(tool, "info", SAMPLE_BLOCK / "image0.rpc").stdout

"""Tie points from images: a rendered image and a copy of it shifted by a
known sub-pixel amount; the shift comes back from vorrask.match."""

import numpy as np
import pytest

import vorrask
from vorrask import _vorrask as core

from conftest import SAMPLE_BLOCK

gdal = pytest.importorskip("osgeo.gdal")
if not hasattr(core, "match_images"):
    pytest.skip("this build has no matching component", allow_module_level=True)
gdal.UseExceptions()

SIDE = 256
SHIFT = (2.37, -1.61)


def texture(lon, lat):
    """Band-limited texture fixed to the ground: random waves of 4 to 30 m."""
    rng = np.random.default_rng(5)
    t = np.zeros_like(lon)
    for _ in range(60):
        wavelength = rng.uniform(4.0, 30.0) / 111000.0
        angle, phase = rng.uniform(0, np.pi), rng.uniform(0, 2 * np.pi)
        t += np.cos(2 * np.pi * (np.cos(angle) * lon + np.sin(angle) * lat) / wavelength + phase)
    return t


def write(path, model, shift):
    """The image of a flat 500 m terrain whose content is `shift` pixels
    from where the model puts it, with the model in its RPC tag."""
    row, col = np.mgrid[0:SIDE, 0:SIDE].astype(np.float64)
    lon, lat = model.localization(col - shift[0], row - shift[1], 500.0)
    values = 3000 + 150 * texture(lon, lat)
    ds = gdal.GetDriverByName("GTiff").Create(str(path), SIDE, SIDE, 1, gdal.GDT_UInt16)
    ds.SetMetadata(model.to_dict(), "RPC")
    ds.GetRasterBand(1).WriteArray(np.round(values).astype(np.uint16))
    ds = None


@pytest.fixture(scope="module")
def crop():
    d = vorrask.RpcModel.read(SAMPLE_BLOCK / "image0.rpc").to_dict()
    d["SAMP_OFF"] = repr(float(d["SAMP_OFF"]) - (10000 - SIDE / 2))
    d["LINE_OFF"] = repr(float(d["LINE_OFF"]) - (10000 - SIDE / 2))
    return vorrask.RpcModel.from_dict(d)


def test_a_shifted_copy_is_found_at_its_shift(tmp_path, crop):
    write(tmp_path / "a.tif", crop, (0.0, 0.0))
    write(tmp_path / "b.tif", crop, SHIFT)
    block = vorrask.match([tmp_path / "a.tif", tmp_path / "b.tif"])
    assert block["sample"].shape[1] == 2 and len(block["id"]) > 100
    assert list(block["files"]) == ["a.tif", "b.tif"] and set(block["kind"]) == {"tie"}
    ds = block["sample"][:, 1] - block["sample"][:, 0] - SHIFT[0]
    dl = block["line"][:, 1] - block["line"][:, 0] - SHIFT[1]
    assert np.sqrt(np.mean(ds ** 2 + dl ** 2)) < 0.05
    assert np.all(block["sigma_px"][:, 0] == 0) and np.all(block["correlation"][:, 1] > 0.7)
    assert block["pairs"].tolist()[0][:2] == [0, 1]


def test_lists_hold_the_dense_measurements(tmp_path, crop):
    write(tmp_path / "a.tif", crop, (0.0, 0.0))
    write(tmp_path / "b.tif", crop, SHIFT)
    paths = [tmp_path / "a.tif", tmp_path / "b.tif"]
    dense = vorrask.match(paths)
    lists = vorrask.match(paths, measurements="lists")
    assert lists["point"].dtype == np.int64 and lists["image"].dtype == np.int32
    assert np.all(np.diff(lists["point"]) >= 0)  # point-major
    for key in ("sample", "line", "sigma_px", "correlation"):
        assert lists[key].shape == lists["point"].shape
        np.testing.assert_array_equal(lists[key], dense[key][lists["point"], lists["image"]])
    assert np.count_nonzero(~np.isnan(dense["sample"])) == len(lists["point"])
    for key in ("id", "kind", "lat", "lon", "h", "files"):
        np.testing.assert_array_equal(lists[key], dense[key])
    with pytest.raises(ValueError, match="measurements="):
        vorrask.match(paths, measurements="sparse")


def test_bad_input_is_named(tmp_path, crop):
    write(tmp_path / "a.tif", crop, (0.0, 0.0))
    ds = gdal.GetDriverByName("GTiff").Create(str(tmp_path / "flat.tif"), SIDE, SIDE, 1, gdal.GDT_Byte)
    ds = None
    with pytest.raises(vorrask.Error, match="flat.tif"):
        vorrask.match([tmp_path / "a.tif", tmp_path / "flat.tif"], models=[crop, crop])
    with pytest.raises(TypeError, match="unknown option"):
        vorrask.match([tmp_path / "a.tif", tmp_path / "a.tif"], tile=5)


def test_pairs_on_a_dask_cluster_join_through_their_reference_view(tmp_path, crop):
    vd = pytest.importorskip("vorrask.dask")
    pytest.importorskip("distributed")
    paths = [tmp_path / f"{k}.tif" for k in range(3)]
    shifts = [(0.0, 0.0), SHIFT, (-1.25, 0.75)]
    for p, s in zip(paths, shifts):
        write(p, crop, s)
    with vd.client(n_workers=2, threads_per_worker=1, silence_logs=50) as client:
        spread = vd.match_pairs(client, paths)
    assert spread["pairs"][:, :2].tolist() == [[0, 1], [0, 2], [1, 2]]
    # Points seen in all three images come from the pairs of image 0, and
    # sit where the shifts put them.
    three = np.all(np.isfinite(spread["sample"]), axis=1)
    assert three.sum() > 50
    for j, (sx, sy) in enumerate(shifts):
        ds = spread["sample"][three, j] - spread["sample"][three, 0] - sx
        dl = spread["line"][three, j] - spread["line"][three, 0] - sy
        assert np.sqrt(np.mean(ds ** 2 + dl ** 2)) < 0.05
    assert list(spread["files"]) == ["0.tif", "1.tif", "2.tif"]


def test_overlapping_pairs_leave_out_an_image_far_away(tmp_path, crop):
    d = crop.to_dict()
    d["LONG_OFF"] = repr(float(d["LONG_OFF"]) + 0.05)  # kilometres east of the others
    far = vorrask.RpcModel.from_dict(d)
    for name in ("a", "b", "c"):
        write(tmp_path / f"{name}.tif", crop, (0.0, 0.0))
    paths = [tmp_path / "a.tif", tmp_path / "b.tif", tmp_path / "c.tif"]
    assert vorrask.overlapping_pairs(paths) == [(0, 1), (0, 2), (1, 2)]
    assert vorrask.overlapping_pairs(paths, models=[crop, far, crop]) == [(0, 2)]
    with pytest.raises(vorrask.Error, match="missing.tif"):
        vorrask.overlapping_pairs([tmp_path / "a.tif", tmp_path / "missing.tif"], models=[crop, crop])

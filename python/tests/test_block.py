"""Several images: forward intersection, block adjustment, block files."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import vorrask

from conftest import SAMPLE_BLOCK, ground_points


def image_points(models, lon, lat, h):
    cols, rows = zip(*(m.projection(lon, lat, h) for m in models))
    return np.stack(cols, axis=-1), np.stack(rows, axis=-1)


def test_intersection_recovers_the_ground_points(models):
    lon, lat, h = ground_points(models[0], 500, seed=5)
    lon, lat = (lon - models[0].lon_offset) * 0.3 + models[0].lon_offset, \
        (lat - models[0].lat_offset) * 0.3 + models[0].lat_offset
    cols, rows = image_points(models, lon, lat, h)
    cols[0, 1:] = np.nan          # one image: no intersection
    rows[1, 0] = np.nan           # three images left
    cols[2, :2] = np.nan          # two images left
    r = vorrask.intersect(models, cols, rows)
    assert r.status[0] == vorrask.TOO_FEW_IMAGES
    assert np.isnan([r.lon[0], r.lat[0], r.h[0], r.sigma_h[0]]).all()
    ok = r.status == vorrask.INTERSECTED
    assert ok[1:].all()
    np.testing.assert_allclose(r.lon[1:], lon[1:], atol=1e-8)
    np.testing.assert_allclose(r.lat[1:], lat[1:], atol=1e-8)
    np.testing.assert_allclose(r.h[1:], h[1:], atol=1e-3)
    # The caller's arrays are not touched.
    assert np.isnan(cols[0, 1:]).all() and np.isfinite(cols[3]).all()


def test_intersection_does_not_depend_on_the_thread_count(models):
    lon, lat, h = ground_points(models[0], 3001, seed=6)
    lon, lat = (lon - models[0].lon_offset) * 0.3 + models[0].lon_offset, \
        (lat - models[0].lat_offset) * 0.3 + models[0].lat_offset
    cols, rows = image_points(models, lon, lat, h)
    cols[::7, 0] = np.nan
    try:
        vorrask.set_thread_count(1)
        one = vorrask.intersect(models, cols, rows)
        vorrask.set_thread_count(4)
        four = vorrask.intersect(models, cols, rows)
    finally:
        vorrask.set_thread_count(None)
    for a, b in zip(one, four):
        assert np.array_equal(a, b, equal_nan=True)


def test_intersection_of_one_point_gives_scalars(models):
    cols, rows = image_points(models, 108.95, 34.25, 700.0)
    r = vorrask.intersect(models, cols, rows)
    assert r.status == vorrask.INTERSECTED and isinstance(r.status, int)
    assert abs(r.lon - 108.95) < 1e-8 and abs(r.h - 700) < 1e-3


@pytest.mark.parametrize("cols, rows, message", [
    (np.zeros((3, 3)), np.zeros((3, 3)), r"shape \(points, 4\)"),
    (np.zeros((3, 4)), np.zeros((2, 4)), "same shape"),
    (np.zeros((3, 4, 1)), np.zeros((3, 4, 1)), "shape"),
])
def test_intersection_shape_errors(models, cols, rows, message):
    with pytest.raises(ValueError, match=message):
        vorrask.intersect(models, cols, rows)


def test_intersection_errors(models):
    with pytest.raises(ValueError, match="at least two"):
        vorrask.intersect(models[:1], np.zeros((1, 1)), np.zeros((1, 1)))
    with pytest.raises(TypeError, match="RpcModel"):
        vorrask.intersect([models[0], "image1.rpc"], np.zeros((1, 2)), np.zeros((1, 2)))
    with pytest.raises(TypeError):
        vorrask.intersect(models, np.zeros((1, 4), complex), np.zeros((1, 4)))


def test_read_block(block):
    n = len(block["id"])
    assert n == 300 and block["sample"].shape == (300, 4)
    assert set(block["kind"]) == {"control", "tie", "check"}
    assert np.isnan(block["sigma_h"][block["kind"] == "tie"]).all()
    assert block["id"][0] == "C0001" and block["lat"][0] == 34.25823034530121
    assert list(block["files"]) == [f"image{i}.rpc" for i in range(4)]


@pytest.mark.parametrize("text, message", [
    ("point,id,kind\n", r':1: header "point,id,kind": expected "point,id,kind,lat,'),
    ("point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\npoint,A,ground,1,2,3,,,\n",
     r':2: field kind "ground": expected control, tie or check'),
    ("point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\npoint,A,tie,1,x,3,,,\n",
     r':2: field lon "x": expected a longitude'),
    ("measurement,id,image,sample,line\nmeasurement,B,0,1,2\n", "no point rows"),
    ("# c\n\nmeasurement,id,image,sample,line\nmeasurement,B,-1,1,2\n", r":4: field image"),
    ("image,index,file\nimage,0,a.rpc\nimage,0,b.rpc\n", r':3: field index "0": expected a new'),
    ("images,index,file\n", r':1: field 1 "images": expected the record type'),
])
def test_read_block_errors_name_file_line_and_field(tmp_path, text, message):
    path = tmp_path / "block.csv"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        vorrask.read_block(path)


def tool_adjustment(model_name, tmp_path):
    tool = os.environ.get("VORRASK_TOOL")
    if not tool or not pathlib.Path(tool).is_file():
        pytest.skip("the vorrask command is not built")
    out = tmp_path / model_name
    images = [str(SAMPLE_BLOCK / f"image{i}.rpc") for i in range(4)]
    subprocess.run([tool, "adjust", "--model", model_name, *images, "--points",
                    str(SAMPLE_BLOCK / "block.csv"), "--out", str(out)],
                   check=True, capture_output=True)
    models = [vorrask.RpcModel.read(out / f"image{i}.rpc") for i in range(4)]
    table = np.genfromtxt(out / "points.csv", delimiter=",", names=True, dtype=None,
                          encoding="utf-8")
    return models, table


@pytest.mark.parametrize("model_name", ["shift", "affine"])
def test_adjustment_gives_the_bits_of_the_vorrask_command(models, block, model_name, tmp_path):
    r = vorrask.adjust(models, block, model=model_name)
    tool_models, table = tool_adjustment(model_name, tmp_path)
    # The RPC file holds 20 decimals: every digit it keeps agrees.
    for a, b in zip(r.models, tool_models):
        np.testing.assert_allclose(a.correction, b.correction, rtol=0, atol=1e-20)
    for key in ("lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"):
        assert np.array_equal(r[AdjustKeys.index(key)], table[key]), key
    assert np.array_equal(r.gross_error, table["gross_error"].astype(bool))


AdjustKeys = list(vorrask.AdjustResult._fields)


@pytest.mark.parametrize("model_name", ["shift", "affine"])
def test_adjustment_report_is_the_commands_summary_json(models, block, model_name, tmp_path):
    r = vorrask.adjust(models, block, model=model_name)
    tool_adjustment(model_name, tmp_path)
    written = json.loads((tmp_path / model_name / "summary.json").read_text())
    # The same report but for the files: the command names the outputs it
    # wrote, adjust() writes none.
    for mine, theirs in zip(r.report["images"], written["images"]):
        assert mine.pop("output") is None and theirs.pop("output") == f"image{mine['index']}.rpc"
        assert os.path.basename(mine.pop("file")) == os.path.basename(theirs.pop("file"))
    assert r.report == written
    assert r.report["check_points"]["count"] == np.count_nonzero(block["kind"] == "check")
    np.testing.assert_array_equal(r.rms_after, [im["rms_after_px"] for im in written["images"]])


def test_adjustment_residuals_are_measured_minus_the_corrected_projection(models, block):
    r = vorrask.adjust(models, block, model="affine", noise=0.1)
    measured = np.isfinite(block["sample"])
    assert r.residual_sample.shape == block["sample"].shape
    assert np.array_equal(np.isfinite(r.residual_sample), measured)
    assert np.array_equal(np.isfinite(r.residual_line), measured)
    for j, m in enumerate(r.models):
        k = measured[:, j]
        col, row = m.projection(r.lon[k], r.lat[k], r.h[k])
        np.testing.assert_allclose(r.residual_sample[k, j], block["sample"][k, j] - col, atol=1e-6)
        np.testing.assert_allclose(r.residual_line[k, j], block["line"][k, j] - row, atol=1e-6)
        rms = np.sqrt(np.mean(r.residual_sample[k, j] ** 2 + r.residual_line[k, j] ** 2))
        assert rms == pytest.approx(r.rms_after[j], rel=1e-12)
        # The bare models miss by the injected corrections: tens of pixels.
        assert r.rms_before[j] > 10 * r.rms_after[j]
    # sigma0 (about 0.3 px) is above three times the 0.1 px said to be expected.
    assert r.report["sigma0_far_above_noise"] is True
    assert r.report["expected_noise_px"] == 0.1
    with pytest.raises(ValueError, match="noise="):
        vorrask.adjust(models, block, noise=0)


def test_adjustment_finds_the_injected_corrections(models, block):
    rows = [line.split(",") for line in (SAMPLE_BLOCK / "truth.csv").read_text().splitlines()
            if line.startswith("image,")]
    truth = [dict(zip(rows[0], r)) for r in rows[1:]]
    r = vorrask.adjust(models, block, model="affine")
    assert 0 < r.sigma0 < 1
    assert r.correction_sigma.shape == (4, 6) and np.all(r.correction_sigma > 0)
    assert not np.any(vorrask.adjust(models, block, model="shift").correction_sigma[:, [1, 2, 4, 5]])
    for m, t in zip(r.models, truth):
        # Shifts to a few tenths of a pixel against a 20000-pixel image.
        assert abs(m.correction[0] - float(t["CL0"])) < 1.0
        assert abs(m.correction[3] - float(t["CS0"])) < 1.0
    assert all(not np.any(m.correction) for m in models)  # inputs unchanged


def test_adjustment_starts_tie_points_without_coordinates(models, block):
    tie = block["kind"] == "tie"
    bare = dict(block, lat=np.where(tie, np.nan, block["lat"]),
                lon=np.where(tie, np.nan, block["lon"]), h=np.where(tie, np.nan, block["h"]))
    a = vorrask.adjust(models, bare, model="shift")
    b = vorrask.adjust(models, block, model="shift")
    np.testing.assert_allclose(a.lat, b.lat, atol=1e-9)
    np.testing.assert_allclose(a.models[0].correction, b.models[0].correction, atol=1e-6)


@pytest.mark.parametrize("change, message", [
    (lambda b: b["sample"].__setitem__((60, slice(1, None)), np.nan),
     r"point 60 \(T0001\).*at least two images, found 1"),
    (lambda b: b["sigma_h"].__setitem__(0, np.nan), r"point 0 \(C0001\): field sigma_h is empty"),
    (lambda b: b["kind"].__setitem__(3, "ground"), "expected control, tie or check"),
    (lambda b: b.pop("line"), "missing 'line'"),
    (lambda b: b.__setitem__("h", b["h"][:10]), r"points\['h'\]: expected 300 values"),
])
def test_adjustment_errors(models, block, change, message):
    b = {k: v.copy() for k, v in block.items()}
    change(b)
    with pytest.raises(ValueError, match=message):
        vorrask.adjust(models, b)


def test_overflowing_weights_are_refused_not_returned(models, block):
    b = dict(block, sigma_lat=np.where(block["kind"] == "control", 1e-300, block["sigma_lat"]))
    with pytest.raises(vorrask.Error, match="smaller ones overflow the weights"):
        vorrask.adjust(models, b)


def test_a_control_free_block_floats_only_when_allowed(models, block):
    tie = dict(block, kind=np.where(block["kind"] == "control", "tie", block["kind"]))
    with pytest.raises(vorrask.Error, match="no control points: the block would float"):
        vorrask.adjust(models, tie, model="shift")
    r = vorrask.adjust(models, tie, model="shift", floating=True)
    assert 0 < r.sigma0 < 1


def test_models_must_come_in_the_blocks_image_order(models, block):
    with pytest.raises(ValueError, match=r"image 0: the block names 'image0.rpc'.*image1.rpc"):
        vorrask.adjust([models[1], models[0]] + models[2:], block)
    unnamed = {k: v for k, v in block.items() if k != "files"}
    vorrask.adjust([models[1], models[0]] + models[2:], unnamed)  # the caller's order


def test_adjustment_argument_errors(models, block):
    with pytest.raises(ValueError, match="model="):
        vorrask.adjust(models, block, model="projective")
    with pytest.raises(ValueError, match="one column per model"):
        vorrask.adjust(models[:3], block)
    few = {k: v[:3] for k, v in block.items()}
    with pytest.raises(ValueError, match="expected at least 3|observations"):
        vorrask.adjust(models, few, model="affine")


def test_priors_and_robust_give_the_vorrask_commands_numbers(models, block, tmp_path):
    tool = os.environ.get("VORRASK_TOOL")
    if not tool or not pathlib.Path(tool).is_file():
        pytest.skip("the vorrask command is not built")
    out = tmp_path / "priors"
    images = [str(SAMPLE_BLOCK / f"image{i}.rpc") for i in range(4)]
    subprocess.run([tool, "adjust", "--model", "affine", *images, "--points",
                    str(SAMPLE_BLOCK / "block.csv"), "--out", str(out), "--prior-sigma",
                    "5,-,-,5,-,-", "--robust", "--fix", "image2.rpc", "--noise", "0.3"],
                   check=True, capture_output=True)
    r = vorrask.adjust(models, block, model="affine", prior_sigma=[5, None, None, 5, None, None],
                       robust=True, fix=[2], noise=0.3)
    for a, i in zip(r.models, range(4)):
        b = vorrask.RpcModel.read(out / f"image{i}.rpc")
        np.testing.assert_allclose(a.correction, b.correction, rtol=0, atol=1e-20)
    assert r.engine == "sparse" and r.iterations > 1 and r.last_correction_change_px <= 1e-10
    assert not np.any(r.models[2].correction)  # the fixed image keeps its delivered model
    np.testing.assert_array_equal(r.prior_sigma[:, 0], 5.0)
    np.testing.assert_array_equal(r.prior_sigma[:, 1], 1e-4)
    assert r.flagged.shape == block["sample"].shape
    assert r.flagged_count == np.count_nonzero(r.flagged)
    dense = vorrask.adjust(models, block, model="affine")
    assert dense.engine == "dense" and dense.iterations == 20 and np.isnan(dense.last_point_change_m)


def test_priors_hold_a_block_without_control_and_a_dem_holds_its_heights(models, block):
    free = dict(block, kind=np.where(block["kind"] == "control", "tie", block["kind"]))
    with pytest.raises(ValueError, match="no control points: the block would float"):
        vorrask.adjust(models, free, model="affine")
    r = vorrask.adjust(models, free, model="affine", prior_sigma="default")
    assert r.anchored and r.engine == "sparse" and r.report["reduced_solver"] == "cholesky"
    # A factor that may take a few bytes: conjugate gradients, the same block.
    g = vorrask.adjust(models, free, model="affine", prior_sigma="default", factor_memory_mb=1e-6)
    assert g.report["reduced_solver"] == "conjugate_gradients"
    np.testing.assert_allclose(g.h, r.h, rtol=0, atol=1e-6)
    np.testing.assert_allclose(g.correction_sigma, r.correction_sigma, rtol=1e-6, atol=1e-12)
    # A flat DEM at the points' mean height, held to a millimetre.
    h = float(np.mean(block["h"]))
    dem = vorrask.Dem.from_array(np.full((3, 3), h), (-180, 120, 0, 90, 0, -60))
    d = vorrask.adjust(models, free, model="affine", prior_sigma="default", dem=dem, dem_sigma=1e-3)
    assert d.height_priors == len(block["h"])
    np.testing.assert_allclose(d.h, h, atol=0.05)


@pytest.mark.parametrize("keywords, message", [
    (dict(prior_sigma="strong"), "expected \"default\" or six sigmas"),
    (dict(prior_sigma=[1, 2]), "expected six sigmas"),
    (dict(prior_sigma=[1, -1, None, 1, None, None]), "CLS = -1.0: expected a sigma of 0 or more"),
    (dict(virtual_control=0), "expected pixels above 0"),
    (dict(dem_sigma=2.0), "dem and dem_sigma: expected both or neither"),
    (dict(fix=[7]), "fix: 7: expected a model of models or its index"),
    (dict(max_iterations=0), "max_iterations=0: expected a number from 1"),
    (dict(max_iterations=1), "did not converge in 1 iterations"),
    (dict(factor_memory_mb=0), "factor_memory_mb=0: expected megabytes above 0"),
    (dict(factor_memory_mb=float("nan")), "expected megabytes above 0"),
])
def test_adjustment_keywords_outside_their_ranges(models, block, keywords, message):
    with pytest.raises(ValueError, match=message):
        vorrask.adjust(models, block, model="affine", **keywords)

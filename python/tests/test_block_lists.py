"""Blocks whose measurements are lists (point, image, sample, line per
measurement): the same block as the dense form, to the bit; results per
measurement in the order given; bad lists refused, naming the field."""

import copy
import os
import pathlib
import subprocess

import numpy as np
import pytest

import vorrask

from conftest import SAMPLE_BLOCK

MEASUREMENT_KEYS = ("point", "image", "sample", "line")


@pytest.fixture(scope="module")
def lists():
    return vorrask.read_block(SAMPLE_BLOCK / "block.csv", measurements="lists")


def tool():
    path = os.environ.get("VORRASK_TOOL")
    if not path or not pathlib.Path(path).is_file():
        pytest.skip("the vorrask command is not built")
    return path


@pytest.fixture(scope="module")
def simulated(tmp_path_factory):
    """A grid of 100 images, 300 measurements each, 3 to 8 views per point:
    its models, the file, and the block in both forms."""
    out = tmp_path_factory.mktemp("grid100")
    subprocess.run([tool(), "simulate", "--layout", "grid", "--images", "100",
                    "--measurements-per-image", "300", "--seed", "7", "--out", str(out)],
                   check=True, capture_output=True)
    models = [vorrask.RpcModel.read(out / f"image{i}.rpc") for i in range(100)]
    path = out / "block.csv"
    return models, path, vorrask.read_block(path), vorrask.read_block(path, measurements="lists")


def reordered(block, order):
    return dict(block, **{k: block[k][order] for k in MEASUREMENT_KEYS})


def image_major(block):
    """Each point's measurements in image order, as the dense form holds them."""
    return reordered(block, np.lexsort((block["image"], block["point"])))


def assert_same_adjustment(dense, lists, block):
    """Every result of both forms, the per-measurement ones at the lists' places."""
    for a, b in zip(dense.models, lists.models):
        assert np.array_equal(a.correction, b.correction)
    for key in ("lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h", "gross_error",
                "correction_sigma", "rms_before", "rms_after", "prior_sigma"):
        assert np.array_equal(getattr(dense, key), getattr(lists, key)), key
    at = (block["point"], block["image"])
    for key in ("residual_sample", "residual_line", "flagged"):
        assert getattr(lists, key).shape == block["sample"].shape, key
        assert np.array_equal(getattr(dense, key)[at], getattr(lists, key)), key
    assert dense.report == lists.report
    assert (dense.sigma0, dense.iterations, dense.flagged_count) == \
        (lists.sigma0, lists.iterations, lists.flagged_count)


def test_read_block_as_lists_holds_the_dense_forms_measurements(block, lists):
    assert lists["point"].dtype == np.int64 and lists["image"].dtype == np.int32
    assert "point" not in block and lists["sample"].shape == lists["line"].shape
    assert np.all(np.diff(lists["point"]) >= 0)  # point-major
    measured = np.isfinite(block["sample"])
    assert len(lists["point"]) == np.count_nonzero(measured) == 1162
    at = (lists["point"], lists["image"])
    assert np.array_equal(block["sample"][at], lists["sample"])
    assert np.array_equal(block["line"][at], lists["line"])
    for key in ("id", "kind", "lat", "sigma_h", "source_line", "files"):
        assert np.array_equal(block[key], lists[key], equal_nan=key in ("lat", "sigma_h")), key
    with pytest.raises(ValueError, match="measurements='sparse': expected \"dense\" or"):
        vorrask.read_block(SAMPLE_BLOCK / "block.csv", measurements="sparse")


@pytest.mark.parametrize("keywords", [
    dict(model="shift"),
    dict(model="affine"),
    dict(model="affine", prior_sigma="default", robust=True, fix=[1], noise=0.3),
], ids=["dense engine shift", "dense engine affine", "sparse engine, priors and robust"])
def test_the_sample_block_adjusts_to_the_same_bits_in_both_forms(models, block, lists, keywords):
    assert_same_adjustment(vorrask.adjust(models, block, **keywords),
                           vorrask.adjust(models, lists, **keywords), lists)


def test_the_sample_block_intersects_to_the_same_bits_in_both_forms(models, block, lists):
    for a, b in zip(vorrask.intersect(models, block["sample"], block["line"]),
                    vorrask.intersect(models, lists)):
        assert np.array_equal(a, b, equal_nan=True)


def test_lists_in_any_order_give_the_results_of_point_major_ones_in_their_order(models, lists):
    """Points shuffled, each point's measurements kept in their order: the
    same block, with the per-measurement results where each entry came."""
    rng = np.random.default_rng(3)
    order = np.argsort(rng.permutation(len(lists["id"]))[lists["point"]], kind="stable")
    shuffled = reordered(lists, order)
    assert np.any(np.diff(shuffled["point"]) < 0)
    keywords = dict(model="affine", prior_sigma="default", robust=True)
    a = vorrask.adjust(models, lists, **keywords)
    b = vorrask.adjust(models, shuffled, **keywords)
    for x, y in zip(a.models, b.models):
        assert np.array_equal(x.correction, y.correction)
    assert np.array_equal(a.h, b.h) and a.report == b.report
    for key in ("residual_sample", "residual_line", "flagged"):
        assert np.array_equal(getattr(a, key)[order], getattr(b, key)), key
    for x, y in zip(vorrask.intersect(models, lists), vorrask.intersect(models, shuffled)):
        assert np.array_equal(x, y, equal_nan=True)


def test_a_hundred_image_block_is_the_same_block_in_both_forms(simulated):
    models, path, dense, lists = simulated
    assert dense["sample"].shape[1] == 100 and np.all(np.diff(lists["point"]) >= 0)
    a = vorrask.adjust(models, dense, model="affine", prior_sigma="default")
    b = vorrask.adjust(models, lists, model="affine", prior_sigma="default")
    assert a.engine == "sparse" and a.iterations > 1
    assert_same_adjustment(a, b, lists)
    # The rays of a point are intersected in the order given: the dense
    # form's is the images' order.
    by_image = image_major(lists)
    for x, y in zip(vorrask.intersect(models, dense), vorrask.intersect(models, by_image)):
        assert np.array_equal(x, y, equal_nan=True)


def test_a_hundred_image_block_as_lists_gives_the_commands_numbers(simulated, tmp_path):
    """The lists keep the file's order, as the vorrask command does."""
    models, path, _, lists = simulated
    images = [str(path.parent / f"image{i}.rpc") for i in range(100)]
    out = tmp_path / "adjusted"
    subprocess.run([tool(), "adjust", "--model", "affine", *images, "--points", str(path),
                    "--out", str(out), "--prior-sigma", "default", "--quiet"],
                   check=True, capture_output=True)
    r = vorrask.adjust(models, lists, model="affine", prior_sigma="default")
    for i, m in enumerate(r.models):
        written = vorrask.RpcModel.read(out / f"image{i}.rpc")
        np.testing.assert_allclose(m.correction, written.correction, rtol=0, atol=1e-20)


def test_lists_intersect_to_the_commands_bits(tmp_path):
    """The rays in the file's order, as vorrask intersect takes them (which
    takes up to 64 images)."""
    subprocess.run([tool(), "simulate", "--layout", "grid", "--images", "36",
                    "--measurements-per-image", "100", "--seed", "8", "--out", str(tmp_path)],
                   check=True, capture_output=True)
    images = [str(tmp_path / f"image{i}.rpc") for i in range(36)]
    text = subprocess.run([tool(), "intersect", *images, "--points", str(tmp_path / "block.csv"),
                           "--csv"], check=True, capture_output=True, text=True).stdout
    table = np.genfromtxt(text.splitlines(), delimiter=",", names=True, dtype=None,
                          encoding="utf-8")
    lists = vorrask.read_block(tmp_path / "block.csv", measurements="lists")
    found = vorrask.intersect([vorrask.RpcModel.read(f) for f in images], lists)
    assert list(table["id"]) == list(lists["id"])
    for key in ("lon", "lat", "h", "sigma_h"):
        assert np.array_equal(getattr(found, key), table[key], equal_nan=True), key


def duplicated(lists):
    """The first measurement of point 60 (a tie point) given twice."""
    q = np.flatnonzero(lists["point"] == 60)[0]
    order = np.insert(np.arange(len(lists["point"])), q, q)
    return reordered(lists, order)


def changed(key, index, value):
    def change(lists):
        a = lists[key].astype(np.int64 if key in ("point", "image") else np.float64)
        a[index] = value
        return dict(lists, **{key: a})
    return change


REFUSALS = [
    ("lengths differ", lambda b: dict(b, line=b["line"][:-1]),
     ValueError, r"point, image, sample and line: expected one length, got point 1162, "
                 r"image 1162, sample 1162, line 1161"),
    ("a point index beyond the points", changed("point", 5, 300),
     ValueError, r"\['point'\]\[5\] = 300: expected a point index from 0 to 299"),
    ("a negative image index", changed("image", 7, -1),
     ValueError, r"\['image'\]\[7\] = -1: expected an image index \(one per model\) from 0 to 3"),
    ("an image index beyond the models", changed("image", 7, 4),
     ValueError, r"\['image'\]\[7\] = 4: expected an image index \(one per model\) from 0 to 3"),
    ("an image index beyond int32", changed("image", 7, 2**40),
     ValueError, r"\['image'\]\[7\] = 1099511627776: expected an image index"),
    ("indices that are not integers", lambda b: dict(b, image=b["image"].astype(float)),
     TypeError, r"\['image'\]: expected integer indices, got dtype float64"),
    ("a 2-D array", lambda b: dict(b, sample=b["sample"].reshape(2, -1)),
     ValueError, r"\['sample'\]: expected a 1-D array, one entry per measurement"),
    ("no line", lambda b: {k: v for k, v in b.items() if k != "line"},
     ValueError, r"missing 'line'"),
    ("a NaN sample", changed("sample", 0, np.nan),
     vorrask.Error, r":10: field sample is empty: expected a sample in pixels"),
    ("the missing marker", changed("line", 0, -99999.0),
     vorrask.Error, r":10: field line \"-99999\": expected a measured line"),
    ("a point measured twice in one image", duplicated,
     vorrask.Error, r"field image \"0\": expected one measurement per point and image "
                    r"\(point \"T0001\" has one in image 0 already\)"),
]


@pytest.mark.parametrize("change, error, message", [r[1:] for r in REFUSALS],
                         ids=[r[0] for r in REFUSALS])
def test_bad_lists_are_refused_by_adjust_and_intersect(models, lists, change, error, message):
    bad = copy.copy(lists)  # a Block still, which names its file
    bad.clear()
    bad.update(change({k: v.copy() if hasattr(v, "copy") else v for k, v in lists.items()}))
    with pytest.raises(error, match=message):
        vorrask.adjust(models, bad, model="affine")
    # The intersection names points by position and id, as a block built
    # in memory: it has no file lines.
    message = message.replace(":10: ", r"point 0 \(C0001\): ").replace(
        'field image \\"0\\"', r'point 60 \(T0001\): field image \"0\"')
    bare = {k: v for k, v in bad.items() if k != "source_line"}
    with pytest.raises(error, match=message):
        vorrask.intersect(models, bare)


def test_an_intersection_of_lists_without_ids_has_a_point_per_index(models, lists):
    q = np.isin(lists["point"], [4, 9])
    bare = {k: lists[k][q] for k in MEASUREMENT_KEYS}
    r = vorrask.intersect(models, bare)
    assert len(r.lon) == 10 and np.all(r.status[[4, 9]] == vorrask.INTERSECTED)
    assert np.all(r.status[:4] == vorrask.TOO_FEW_IMAGES) and np.isnan(r.h[:4]).all()
    full = vorrask.intersect(models, lists)
    assert r.h[9] == full.h[9]
    with pytest.raises(ValueError, match="rows: expected none beside a block"):
        vorrask.intersect(models, bare, lists["line"])

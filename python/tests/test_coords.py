"""Coordinate conversions on arrays."""

import pickle

import numpy as np
import pytest

import vorrask


def test_national_grid_matches_the_command_line_example():
    e, n, h = vorrask.Conversion("wgs84", "cn2050-6:20").transform(116.4, 39.9, 50)
    assert (round(e, 3), round(n, 3), round(h, 3)) == (20448576.208, 4418558.324, 9.366)


@pytest.mark.parametrize("system, lon, lat", [
    ("utm:49", 108.95, 34.25), ("utm:-19", -70.6, -33.4), ("cn2050-6:19", 111.2, 30.1),
    ("cn2049-3:38", 114.1, 22.5)])
def test_round_trip_on_arrays(system, lon, lat):
    rng = np.random.default_rng(2)
    x = lon + rng.uniform(-1, 1, (50, 2))
    y = lat + rng.uniform(-1, 1, (50, 2))
    z = rng.uniform(0, 3000, (50, 1))
    forward = vorrask.Conversion("wgs84", system)
    e, n, h = forward.transform(x, y, z)
    assert e.shape == (50, 2)
    back = pickle.loads(pickle.dumps(vorrask.Conversion(system, "wgs84")))
    x2, y2, z2 = back.transform(e, n, h)
    np.testing.assert_allclose(x2, x, atol=1e-8)
    np.testing.assert_allclose(y2, y, atol=1e-8)
    np.testing.assert_allclose(z2, np.broadcast_to(z, (50, 2)), atol=1e-3)


def test_nan_points_stay_nan():
    e, n, h = vorrask.Conversion("wgs84", "utm:49").transform([108.9, np.nan], [34.2, 34.2])
    assert np.isfinite([e[0], n[0], h[0]]).all() and np.isnan([e[1], n[1], h[1]]).all()


@pytest.mark.parametrize("source, target, x, y", [
    ("wgs84", "utm:55", [147.2588, 147.2588], [-34.25, 134.25]),
    ("utm:55", "wgs84", [500000.0, 1e9], [4e6, 5e6]),
    ("utm:55", "wgs84", [500000.0, 1e308], [4e6, 1e308]),
    ("utm:-55", "wgs84", [500000.0, 500000.0], [4e6, -1e7])])
def test_coordinates_no_point_has_are_nan_and_counted(source, target, x, y):
    with pytest.warns(RuntimeWarning, match=r"^1 of 2 points lie outside the range of"):
        a, b, c = vorrask.Conversion(source, target).transform(x, y)
    assert np.isfinite([a[0], b[0], c[0]]).all() and np.isnan([a[1], b[1], c[1]]).all()


@pytest.mark.parametrize("system", ["utm:61", "utm:0", "utm", "cn2050-6:24", "cn2049-3:12",
                                    "gk:20", "wgs84:1", ""])
def test_unknown_systems(system):
    with pytest.raises(ValueError, match="coordinate system"):
        vorrask.Conversion("wgs84", system)


def test_wrong_dtype():
    with pytest.raises(TypeError):
        vorrask.Conversion("wgs84", "utm:49").transform(["a"], [1.0])

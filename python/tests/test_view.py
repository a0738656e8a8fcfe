"""View angles, stereo angles, footprints and window models, against the
rays the models define (localisation at two heights, in geocentric
coordinates computed here) and round trips through the projection."""

import pickle

import numpy as np
import pytest

import vorrask

from conftest import ground_points

A, F = 6378137.0, 1 / 298.257223563
E2 = F * (2 - F)


def geocentric(lon, lat, h):
    lon, lat = np.radians(lon), np.radians(lat)
    n = A / np.sqrt(1 - E2 * np.sin(lat) ** 2)
    return np.stack([(n + h) * np.cos(lat) * np.cos(lon), (n + h) * np.cos(lat) * np.sin(lon),
                     (n * (1 - E2) + h) * np.sin(lat)])


def ray(m, lon, lat, h):
    """Unit vectors up the model's rays: the image point located a whole
    HEIGHT_SCALE below and above."""
    col, row = m.projection(lon, lat, h)
    lo, hi = h - m.alt_scale, h + m.alt_scale
    d = geocentric(*m.localization(col, row, hi), hi) - geocentric(*m.localization(col, row, lo), lo)
    return d / np.linalg.norm(d, axis=0)


def angles(m, lon, lat, h):
    d = ray(m, lon, lat, h)
    lo, la = np.radians(lon), np.radians(lat)
    east = np.stack([-np.sin(lo), np.cos(lo), 0 * lo])
    north = np.stack([-np.sin(la) * np.cos(lo), -np.sin(la) * np.sin(lo), np.cos(la)])
    up = np.stack([np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)])
    de, dn, du = (np.sum(d * v, axis=0) for v in (east, north, up))
    return np.degrees(np.arctan2(np.hypot(de, dn), du)), np.degrees(np.arctan2(de, dn)) % 360


def turn(a, b):
    return (a - b + 180) % 360 - 180


@pytest.fixture(params=["sample", "ikonos_tasmania_rpc.txt", "worldview3_rome.RPB",
                        "pleiades_neo_rpc.xml"])
def any_model(request, model, vendor_file):
    if request.param == "sample":
        return model
    return vorrask.RpcModel.read(vendor_file(request.param))


def test_incidence_angles_follow_the_rays_the_model_defines(any_model):
    m = any_model
    lon, lat, h = ground_points(m, 500, seed=8)
    zenith, azimuth = m.incidence_angles(lon, lat, h)
    ref_zenith, ref_azimuth = angles(m, lon, lat, h)
    assert np.abs(zenith - ref_zenith).max() < 0.05
    assert np.abs(turn(azimuth, ref_azimuth)).max() < 0.05
    assert np.all((0 <= azimuth) & (azimuth < 360)) and np.all((0 <= zenith) & (zenith < 90))


def test_the_angle_between_views_is_the_angle_between_their_rays(models):
    lon, lat, h = ground_points(models[0], 300, seed=2)
    lon, lat = (lon - models[0].lon_offset) * 0.3 + models[0].lon_offset, \
        (lat - models[0].lat_offset) * 0.3 + models[0].lat_offset
    for a, b in [(0, 1), (2, 3), (1, 3)]:
        angle = vorrask.angle_between_views(models[a], models[b], lon, lat, h)
        ref = np.degrees(np.arccos(np.clip(np.sum(ray(models[a], lon, lat, h) *
                                                  ray(models[b], lon, lat, h), axis=0), -1, 1)))
        assert np.abs(angle - ref).max() < 0.05
        assert np.array_equal(angle, vorrask.angle_between_views(models[b], models[a], lon, lat,
                                                                  h))
    same = vorrask.angle_between_views(models[0], models[0], lon, lat, h)
    assert np.all(same == 0)


def test_angles_broadcast_take_scalars_and_give_nan_without_a_ray(model):
    z, a = model.incidence_angles(model.lon_offset, model.lat_offset, 800)
    assert type(z) is np.float64 and type(a) is np.float64
    z, a = model.incidence_angles([[model.lon_offset, np.nan]], model.lat_offset, [[800], [900]])
    assert z.shape == a.shape == (2, 2)
    assert np.isnan(z[:, 1]).all() and np.isfinite(z[:, 0]).all()
    angle = vorrask.angle_between_views(model, model, np.inf, model.lat_offset, 800)
    assert np.isnan(angle)
    with pytest.raises(TypeError):
        vorrask.angle_between_views(model, "image1.rpc", 0, 0, 0)


def outline_distance(m, ring, h):
    """Largest distance (pixels) of the ring's points, projected at h, from
    the image box's outline."""
    lon, lat = np.array(ring).T
    col, row = m.projection(lon, lat, h)
    c0, r0, c1, r1 = m.image_box
    return np.max(np.minimum.reduce([abs(col - c0), abs(col - c1), abs(row - r0), abs(row - r1)]))


def signed_area(ring):
    x, y = np.array(ring).T
    return 0.5 * np.sum(x[:-1] * y[1:] - x[1:] * y[:-1])


def test_the_footprint_is_the_image_outline_on_the_ground(models):
    for m in models:
        fp = m.footprint(alt=700, intervals=10)
        assert fp["type"] == "Polygon" and len(fp["coordinates"]) == 1
        ring = fp["coordinates"][0]
        assert len(ring) == 41 and ring[0] == ring[-1]
        assert signed_area(ring) > 0  # anticlockwise, as GeoJSON asks
        assert outline_distance(m, ring, 700) < 1e-6


def test_a_footprint_on_a_flat_dem_is_the_footprint_at_its_height(model):
    g = [model.lon_offset - 0.2, 0.002, 0, model.lat_offset + 0.2, 0, -0.002]
    dem = vorrask.Dem.from_array(np.full((200, 200), 912.0), g)
    on_dem = np.array(model.footprint(dem=dem)["coordinates"][0])
    at_height = np.array(model.footprint(alt=912)["coordinates"][0])
    np.testing.assert_allclose(on_dem, at_height, rtol=0, atol=1e-9)


@pytest.mark.parametrize("alt, error", [(-1000.0, vorrask.Error), (1e4, vorrask.Error),
                                        ("high", ValueError)])
def test_a_footprint_outside_the_models_heights_is_refused(model, alt, error):
    with pytest.raises(error):
        model.footprint(alt=alt)


def test_a_window_model_projects_to_the_window_pixels(models):
    m = models[2].with_correction([3.5, 1e-5, -2e-5, -1.25, 4e-6, 3e-7])
    for base in (models[2], m):
        w = base.crop(1500, 2200.5, 4096, 3000)
        lon, lat, h = ground_points(base, 1000, seed=3)
        col, row = base.projection(lon, lat, h)
        wcol, wrow = w.projection(lon, lat, h)
        np.testing.assert_allclose(wcol, col - 1500, rtol=0, atol=1e-8)
        np.testing.assert_allclose(wrow, row - 2200.5, rtol=0, atol=1e-8)
        assert w.image_domain == (0.0, 0.0, 4095.0, 2999.0)
        assert w.row_num is not base.row_num and np.array_equal(w.row_num, base.row_num)
        assert (w.col_offset, w.row_offset) == (base.col_offset - 1500, base.row_offset - 2200.5)
        assert pickle.loads(pickle.dumps(w)).image_domain == w.image_domain
    with pytest.raises(vorrask.Error, match="outside the image box"):
        models[0].crop(1e6, 0, 10, 10)

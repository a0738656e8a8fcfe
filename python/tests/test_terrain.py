"""Image points located on a DEM."""

import os
import pickle

import numpy as np
import pytest

import vorrask


def terrain(model, n=400, cell=0.001):
    g = [model.lon_offset - n * cell / 2, cell, 0, model.lat_offset + n * cell / 2, 0, -cell]
    lon, lat = np.meshgrid(g[0] + (np.arange(n) + 0.5) * g[1], g[3] + (np.arange(n) + 0.5) * g[5])
    heights = 700 + 50 * np.sin(lon * 200) + 30 * np.cos(lat * 150)
    return g, lon, lat, heights


@pytest.fixture(scope="module")
def hills(model):
    return terrain(model)


def test_rays_find_the_ground_points_they_came_from(model, hills):
    g, lon, lat, heights = hills
    dem = vorrask.Dem.from_array(heights, g)
    pick = (slice(20, 380, 37), slice(20, 380, 41))  # cell centres: heights exact
    col, row = model.projection(lon[pick], lat[pick], heights[pick])
    x, y, h = model.localization(col, row, dem=dem)
    assert x.shape == col.shape
    np.testing.assert_allclose(x, lon[pick], atol=1e-9)
    np.testing.assert_allclose(y, lat[pick], atol=1e-9)
    np.testing.assert_allclose(h, heights[pick], atol=1e-3)


def test_a_flat_dem_is_a_fixed_height(model):
    g, _, _, heights = terrain(model, n=50, cell=0.01)
    dem = vorrask.Dem.from_array(np.full_like(heights, 812.5), g)
    col, row = np.meshgrid(np.linspace(3000, 17000, 6), np.linspace(3000, 17000, 5))
    x, y, h = model.localization(col, row, dem=dem)
    rx, ry = model.localization(col, row, 812.5)
    np.testing.assert_allclose(x, rx, atol=1e-9)
    np.testing.assert_allclose(y, ry, atol=1e-9)
    np.testing.assert_allclose(h, 812.5, atol=1e-6)


def test_points_without_terrain_get_nan_and_a_reason(model, hills):
    g, lon, lat, heights = hills
    holes = heights.copy()
    holes[150:250, 150:250] = np.nan
    dem = vorrask.Dem.from_array(holes, g)
    col, row = model.projection(np.array([lon[200, 200], lon[10, 10], model.lon_offset + 1]),
                                np.array([lat[200, 200], lat[10, 10], model.lat_offset]),
                                np.array([heights[200, 200], heights[10, 10], 700.0]))
    x, y, h, status = vorrask.locate_on_dem(model, dem, col, row)
    names = [vorrask.LOCATE_STATUS[s] for s in status]
    assert names == ["on nodata", "located", "off the DEM"]
    assert np.isnan([x[0], y[0], h[0], x[2]]).all() and np.isfinite([x[1], h[1]]).all()
    assert np.isnan(dem.height(lon[200, 200], lat[200, 200]))


def test_dem_heights_and_pickling(model, hills):
    g, lon, lat, heights = hills
    dem = vorrask.Dem.from_array(heights.astype(np.float32), g, nodata=-32768)
    assert (dem.columns, dem.rows, dem.pixel) == (400, 400, "area")
    np.testing.assert_allclose(dem.height(lon[5:8, 5:8], lat[5:8, 5:8]), heights[5:8, 5:8],
                               atol=1e-4)
    back = pickle.loads(pickle.dumps(dem))
    assert back.extent == dem.extent
    col, row = model.projection(lon[100, 100], lat[100, 100], heights[100, 100])
    assert model.localization(col, row, dem=back) == model.localization(col, row, dem=dem)


@pytest.mark.parametrize("make, error", [
    (lambda g, h: vorrask.Dem.from_array(h[0], g), ValueError),
    (lambda g, h: vorrask.Dem.from_array(h, g[:5]), ValueError),
    (lambda g, h: vorrask.Dem.from_array(h, g, pixel="corner"), ValueError),
    (lambda g, h: vorrask.Dem.from_array(h.astype(complex), g), TypeError),
    (lambda g, h: vorrask.Dem.from_array(h, [0, 0, 0, 0, 0, 0]), vorrask.Error),
    (lambda g, h: vorrask.Dem.open("/nonexistent/dem.tif"), FileNotFoundError),
])
def test_dem_errors(model, make, error):
    g, _, _, heights = terrain(model, n=10)
    with pytest.raises(error):
        make(g, heights)


def test_localization_wants_heights_or_a_dem(model, hills):
    dem = vorrask.Dem.from_array(hills[3], hills[0])
    with pytest.raises(TypeError):
        model.localization(1.0, 2.0)
    with pytest.raises(TypeError):
        model.localization(1.0, 2.0, 700.0, dem=dem)


def test_a_dem_file_through_gdal(tmp_path, model, hills):
    gdal = pytest.importorskip("osgeo.gdal")
    if not vorrask._vorrask.Model.have_gdal():
        pytest.skip("this build has no GDAL component")
    g, lon, lat, heights = hills
    path = tmp_path / "dem.tif"
    ds = gdal.GetDriverByName("GTiff").Create(str(path), 400, 400, 1, gdal.GDT_Float64)
    ds.SetGeoTransform(g)
    ds.GetRasterBand(1).WriteArray(heights)
    ds = None
    dem = vorrask.Dem.open(path)
    same = vorrask.Dem.from_array(heights, g)
    col, row = model.projection(lon[::50, ::50], lat[::50, ::50], heights[::50, ::50])
    for a, b in zip(model.localization(col, row, dem=dem), model.localization(col, row, dem=same)):
        np.testing.assert_allclose(a, b, atol=1e-9)


def test_fill_values_are_no_heights(model):
    g, lon, lat, heights = terrain(model, n=50, cell=0.01)
    spiked = heights.astype(np.float32)
    spiked[10:12, 20:23] = 3e38
    spiked[30, 30] = -1e30
    dem = vorrask.Dem.from_array(spiked, g)
    assert dem.out_of_range_cells == 7
    assert np.isnan(dem.height(lon[10, 21], lat[10, 21]))
    assert np.isfinite(dem.height(lon[40, 40], lat[40, 40]))


def test_terrain_above_the_height_range_is_found_and_said(model):
    g, _, _, heights = terrain(model, n=50, cell=0.01)
    above = model.alt_offset + model.alt_scale + 300  # 300 m above the range
    dem = vorrask.Dem.from_array(np.full_like(heights, above), g)
    col, row = np.meshgrid(np.linspace(3000, 17000, 4), np.linspace(3000, 17000, 3))
    x, y, h, status = vorrask.locate_on_dem(model, dem, col, row)
    assert (status == vorrask.EXTRAPOLATED).all()
    assert vorrask.LOCATE_STATUS[vorrask.EXTRAPOLATED] == "located outside the height range"
    rx, ry = model.localization(col, row, above)
    np.testing.assert_allclose(x, rx, atol=1e-9)
    np.testing.assert_allclose(y, ry, atol=1e-9)
    np.testing.assert_allclose(h, above, atol=1e-6)
    with pytest.warns(RuntimeWarning, match="12 of 12 points are located outside"):
        model.localization(col, row, dem=dem)


def write_dem(path, heights, g):
    from osgeo import gdal
    ds = gdal.GetDriverByName("GTiff").Create(str(path), heights.shape[1], heights.shape[0], 1,
                                              gdal.GDT_Float32)
    ds.SetGeoTransform(g)
    ds.GetRasterBand(1).WriteArray(heights)
    ds = None


def same_size_other_heights(path, g, heights, stat):
    write_dem(path, heights + 100, g)
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))  # only the bytes tell


def only_touched(path, g, heights, stat):
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 10**9))


def grown(path, g, heights, stat):
    write_dem(path, np.pad(heights, 4, mode="edge"), g)
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))


@pytest.mark.parametrize("change, differs", [
    (same_size_other_heights, "first 64 KiB"),
    (only_touched, "modification time"),
    (grown, "size"),
])
def test_a_pickled_dem_file_refuses_a_changed_file(tmp_path, model, change, differs):
    pytest.importorskip("osgeo.gdal")
    if not vorrask._vorrask.Model.have_gdal():
        pytest.skip("this build has no GDAL component")
    g, lon, lat, heights = terrain(model, n=40, cell=0.01)
    path = tmp_path / "dem.tif"
    write_dem(path, heights, g)
    dem = vorrask.Dem.open(path)
    blob = pickle.dumps(dem)
    again = pickle.loads(blob)  # the same file: the same heights
    assert again.height(lon[5, 5], lat[5, 5]) == dem.height(lon[5, 5], lat[5, 5])
    change(path, g, heights, os.stat(path))
    with pytest.raises(vorrask.Error, match=f"dem.tif: the DEM file changed.*{differs}"):
        pickle.loads(blob)
    os.remove(path)
    with pytest.raises(FileNotFoundError):
        pickle.loads(blob)

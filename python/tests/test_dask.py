"""The Dask path against one process."""

import numpy as np
import pytest

import vorrask

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import vorrask.dask as vd  # noqa: E402

from conftest import ground_points  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with vd.client(n_workers=2, threads_per_worker=1, silence_logs=50) as c:
        yield c


def test_chunked_projection_and_localization_match_one_process(model, client):
    lon, lat, h = ground_points(model, 20_000, seed=4)
    dlon = da.from_array(lon.reshape(100, 200), chunks=(30, 70))
    dlat = da.from_array(lat.reshape(100, 200), chunks=(50, 200))
    col, row = vd.projection(model, dlon, dlat, 650.0)
    assert col.shape == (100, 200) and col.dtype == np.float64
    ref = model.projection(lon.reshape(100, 200), lat.reshape(100, 200), 650.0)
    got = client.compute([col, row], sync=True)
    assert all(np.array_equal(a, b) for a, b in zip(got, ref))
    x, y = vd.localization(model, col, row, 650.0, pixel="rpc")
    back = model.localization(*ref, 650.0)
    got = client.compute([x, y], sync=True)
    assert all(np.array_equal(a, b) for a, b in zip(got, back))


def test_independent_adjustments_with_client_map(models, block, client):
    jobs = [(models, block), (models[:3], {k: (v[:, :3] if v.ndim == 2 else v)
                                          for k, v in block.items()})]
    results = vd.adjust_blocks(client, jobs, model="affine")
    for (ms, b), r in zip(jobs, results):
        ref = vorrask.adjust(ms, b, model="affine")
        assert r.sigma0 == ref.sigma0
        assert all(a == c for a, c in zip(r.models, ref.models))
        assert np.array_equal(r.lat, ref.lat)


def test_an_error_in_one_block_reaches_the_caller(models, block, client):
    with pytest.raises(ValueError, match="model="):
        vd.adjust_blocks(client, [(models, block)], model="projective")


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_localization_on_a_dem_matches_one_process(model, client, tmp_path):
    n, cell = 300, 0.0008
    g = [model.lon_offset - n * cell / 2, cell, 0, model.lat_offset + n * cell / 2, 0, -cell]
    rows, cols = np.mgrid[0:n, 0:n]
    heights = 820 + 60 * np.sin(cols / 17.0) * np.cos(rows / 23.0)
    in_memory = vorrask.Dem.from_array(heights, g)
    dems = [in_memory]
    if vorrask._vorrask.Model.have_gdal():
        gdal = pytest.importorskip("osgeo.gdal")
        path = tmp_path / "dem.tif"
        ds = gdal.GetDriverByName("GTiff").Create(str(path), n, n, 1, gdal.GDT_Float64)
        ds.SetGeoTransform(g)
        ds.GetRasterBand(1).WriteArray(heights)
        ds = None
        dems.append(vorrask.Dem.open(path))  # travels as its path and identity
    col, row = np.meshgrid(np.linspace(2000, 18000, 120), np.linspace(2000, 18000, 90))
    dcol = da.from_array(col, chunks=(30, 40))
    for dem in dems:
        ref = model.localization(col, row, dem=dem)
        lazy = vd.localization(model, dcol, row, dem=dem)
        assert len(lazy) == 3 and lazy[0].shape == col.shape
        got = client.compute(list(lazy), sync=True)
        assert all(np.array_equal(a, b, equal_nan=True) for a, b in zip(got, ref))
        threaded = da.compute(*lazy, scheduler="threads")
        assert all(np.array_equal(a, b, equal_nan=True) for a, b in zip(threaded, ref))
    assert np.isfinite(ref[2]).mean() > 0.5
    with pytest.raises(TypeError):
        vd.localization(model, dcol, row, 700.0, dem=in_memory)
    with pytest.raises(TypeError):
        vd.localization(model, dcol, row)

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

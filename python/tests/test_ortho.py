"""vorrask.ortho: every output pixel takes the source pixel its ground point
projects into; bad input raises; many images over Dask."""

import numpy as np
import pytest

import vorrask
from vorrask import _vorrask as core

gdal = pytest.importorskip("osgeo.gdal")
osr = pytest.importorskip("osgeo.osr")
if not core.HAVE_ORTHO:
    pytest.skip("this build has no GDAL component", allow_module_level=True)
gdal.UseExceptions()

SIZE = 100


@pytest.fixture
def scene(tmp_path, model):
    """A SIZE x SIZE image whose pixels hold their index, with the model's
    pixels scaled to it."""
    d = model.to_dict()
    f = SIZE / (2 * model.col_offset)
    for key in ("LINE_OFF", "SAMP_OFF", "LINE_SCALE", "SAMP_SCALE"):
        d[key] = repr(float(d[key].split()[0]) * f)
    path = tmp_path / "image.tif"
    ds = gdal.GetDriverByName("GTiff").Create(str(path), SIZE, SIZE, 1, gdal.GDT_UInt16)
    ds.SetMetadata(d, "RPC")
    ds.GetRasterBand(1).WriteArray(np.arange(SIZE * SIZE, dtype=np.uint16).reshape(SIZE, SIZE))
    ds = None
    return path, vorrask.RpcModel.from_dict(d)


def test_nearest_takes_the_pixel_the_ground_point_projects_into(scene, tmp_path):
    path, m = scene
    calls = []
    r = vorrask.ortho(path, tmp_path / "o.tif", height=830, resampling="nearest", nodata=65535,
                      progress=lambda done, total: calls.append((done, total)))
    assert calls and calls[-1][0] == calls[-1][1]
    assert r["crs"] == "WGS 84 / UTM zone 49N" and r["filled"] > 0.5 * SIZE * SIZE
    ds = gdal.Open(str(tmp_path / "o.tif"))
    v = ds.ReadAsArray().astype(np.int64)
    g = ds.GetGeoTransform()
    rows, cols = np.nonzero(v != 65535)
    x, y = g[0] + (cols + 0.5) * g[1], g[3] + (rows + 0.5) * g[5]
    utm, wgs84 = osr.SpatialReference(), osr.SpatialReference()
    utm.ImportFromEPSG(32649)
    wgs84.ImportFromEPSG(4326)
    wgs84.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    t = osr.CoordinateTransformation(utm, wgs84)
    lon, lat, _ = np.array(t.TransformPoints(np.column_stack([x, y]))).T
    col, row = m.projection(lon, lat, 830.0)
    src = v[rows, cols]
    assert np.abs(col - src % SIZE).max() <= 0.5 + 1e-3
    assert np.abs(row - src // SIZE).max() <= 0.5 + 1e-3


def test_bad_input_raises_and_leaves_no_file(scene, tmp_path):
    path, _ = scene
    with pytest.raises(vorrask.Error, match="PROJ does not know"):
        vorrask.ortho(path, tmp_path / "o.tif", height=830, crs="EPSG:999999")
    with pytest.raises(ValueError, match="one of dem= and height="):
        vorrask.ortho(path, tmp_path / "o.tif")
    with pytest.raises(vorrask.Error, match="is the input"):
        vorrask.ortho(path, path, height=830, overwrite=True)

    def interrupt(done, total):
        if done > 2:
            raise KeyboardInterrupt
    with pytest.raises(vorrask.Error, match="stopped by the progress callback"):
        vorrask.ortho(path, tmp_path / "o.tif", height=830, resolution=20, progress=interrupt)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["image.tif"]


def test_many_images_over_dask(scene, tmp_path):
    distributed = pytest.importorskip("distributed")
    import vorrask.dask as vd
    path, _ = scene
    (tmp_path / "second.tif").write_bytes(path.read_bytes())
    (tmp_path / "maps").mkdir()
    with vd.client(n_workers=2, threads_per_worker=1, silence_logs=50) as c:
        reports = vd.ortho_images(c, [path, tmp_path / "second.tif"], tmp_path / "maps", height=830)
    assert [r["filled"] for r in reports] == [reports[0]["filled"]] * 2
    assert ((tmp_path / "maps" / "image.tif").read_bytes() ==
            (tmp_path / "maps" / "second.tif").read_bytes())

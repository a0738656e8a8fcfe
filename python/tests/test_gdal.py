"""RPC models in rasters, and the pixel convention, against GDAL itself."""

import numpy as np
import pytest

import vorrask
from vorrask import _vorrask as core

from conftest import ground_points

gdal = pytest.importorskip("osgeo.gdal")
if not core.Model.have_gdal():
    pytest.skip("this build has no GDAL component", allow_module_level=True)
gdal.UseExceptions()


@pytest.fixture
def raster(tmp_path, model):
    path = tmp_path / "scene.tif"
    ds = gdal.GetDriverByName("GTiff").Create(str(path), 200, 100, 1, gdal.GDT_Byte)
    ds.SetMetadata(model.to_dict(), "RPC")
    ds = None
    return path


def test_a_raster_gives_its_rpc_metadata(raster, model):
    for fmt in (None, "gdal"):
        m = vorrask.RpcModel.read(raster, format=fmt)
        assert m.format == "gdal" and m.source == str(raster)
        # GDAL keeps the metadata as text of 15 to 17 digits.
        np.testing.assert_allclose(m.record, model.record, rtol=1e-14, atol=0)
        assert m.image_domain == (0.0, 0.0, 199.0, 99.0)


def test_gdal_pixels_agree_with_gdals_rpc_transformer(raster, model):
    ds = gdal.Open(str(raster))
    lon, lat, h = ground_points(model, 200, seed=8)
    col, row = model.projection(lon, lat, h, pixel="gdal")
    for i in range(0, 200, 20):
        t = gdal.Transformer(ds, None, ["METHOD=RPC", f"RPC_HEIGHT={h[i]!r}"])
        ok, (x, y, _) = t.TransformPoint(1, lon[i], lat[i], 0)
        assert ok
        assert abs(x - col[i]) < 1e-6 and abs(y - row[i]) < 1e-6


def test_a_file_that_is_nothing_names_both_attempts(tmp_path):
    path = tmp_path / "noise.bin"
    path.write_bytes(bytes(range(256)) * 4)
    with pytest.raises(vorrask.Error, match="noise.bin.*raster"):
        vorrask.RpcModel.read(path)

"""rasterio in: its RPCs and DEM datasets, against the same files read by
Vorrask."""

import pickle
import shutil

import numpy as np
import pytest

import vorrask

from conftest import SAMPLE_BLOCK, ground_points

rasterio = pytest.importorskip("rasterio")
from rasterio.rpc import RPC  # noqa: E402
from rasterio.transform import Affine  # noqa: E402

pytestmark = [
    pytest.mark.filterwarnings("ignore::rasterio.errors.NotGeoreferencedWarning"),
    pytest.mark.skipif(not vorrask._vorrask.Model.have_gdal(),
                       reason="this build has no GDAL component"),
]


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def blank_raster(path, **extra):
    with rasterio.open(path, "w", driver="GTiff", width=32, height=32, count=1, dtype="uint8",
                       **extra) as ds:
        ds.write(np.zeros((1, 32, 32), np.uint8))


def sidecar_txt(tmp_path, source):
    """A raster with a vendor ``_rpc.txt`` beside it."""
    shutil.copyfile(source, tmp_path / "img_rpc.txt")
    blank_raster(tmp_path / "img.tif")
    return tmp_path / "img.tif"


def sidecar_rpb(tmp_path, source):
    shutil.copyfile(source, tmp_path / "img.RPB")
    blank_raster(tmp_path / "img.tif")
    return tmp_path / "img.tif"


def sample_sidecar(tmp_path, _):
    vorrask.RpcModel.read(SAMPLE_BLOCK / "image1.rpc").corrected().write(
        tmp_path / "img_rpc.txt", format="rpc-txt")
    blank_raster(tmp_path / "img.tif")
    return tmp_path / "img.tif"


def tiff_tag(tmp_path, _):
    m = vorrask.RpcModel.read(SAMPLE_BLOCK / "image2.rpc")
    blank_raster(tmp_path / "img.tif", rpcs=m.to_rasterio())
    return tmp_path / "img.tif"


@pytest.mark.parametrize("make, vendor", [
    (sample_sidecar, None),
    (tiff_tag, None),
    (sidecar_txt, "ikonos_tasmania_rpc.txt"),
    (sidecar_txt, "geoeye_paris_rpc.txt"),
    (sidecar_rpb, "worldview3_rome.RPB"),
])
def test_rasterio_rpcs_project_to_the_bits_of_the_raster_read_by_vorrask(
        tmp_path, vendor_file, make, vendor):
    path = make(tmp_path, vendor_file(vendor) if vendor else None)
    ours = vorrask.RpcModel.read(path)
    assert ours.format == "gdal"
    with rasterio.open(path) as ds:
        theirs = [vorrask.RpcModel.from_dict(ds.rpcs), vorrask.RpcModel.from_dict(ds.rpcs.to_dict()),
                  vorrask.RpcModel.from_rasterio(ds)]
        assert theirs[2].source == ds.name
    lon, lat, h = ground_points(ours, 2000, seed=5)
    col, row = ours.projection(lon, lat, h)
    for m in theirs:
        assert m == ours
        c, r = m.projection(lon, lat, h)
        assert np.array_equal(bits(c), bits(col)) and np.array_equal(bits(r), bits(row))


def test_a_model_goes_to_rasterio_and_back_with_its_correction_folded(models):
    m = models[3].with_correction([2.5, 1e-5, -3e-5, -1.5, 2e-5, 4e-6])
    rpc = m.to_rasterio()
    assert isinstance(rpc, RPC)
    back = vorrask.RpcModel.from_rasterio(rpc)
    assert back == m.corrected()
    assert not np.any(back.correction)


def test_a_dataset_without_rpcs_is_refused_by_name(tmp_path):
    blank_raster(tmp_path / "plain.tif")
    with rasterio.open(tmp_path / "plain.tif") as ds:
        with pytest.raises(ValueError, match="plain.tif: the dataset has no RPCs"):
            vorrask.RpcModel.from_rasterio(ds)
    with pytest.raises(TypeError, match="mapping or rasterio's RPC"):
        vorrask.RpcModel.from_dict([1, 2, 3])


@pytest.fixture
def dem_file(tmp_path, model):
    n, cell = 60, 0.005
    transform = Affine(cell, 0, model.lon_offset - n * cell / 2, 0, -cell,
                       model.lat_offset + n * cell / 2)
    rows, cols = np.mgrid[0:n, 0:n]
    heights = (800 + 40 * np.sin(cols / 5.0) + 25 * np.cos(rows / 7.0)).astype(np.float32)
    heights[10:14, 20:30] = -9999
    path = tmp_path / "dem.tif"
    with rasterio.open(path, "w", driver="GTiff", width=n, height=n, count=1, dtype="float32",
                       crs="EPSG:4326", transform=transform, nodata=-9999) as ds:
        ds.write(heights, 1)
    return path


def test_dems_from_rasterio_datasets_and_affine_transforms(model, dem_file):
    by_path = vorrask.Dem.open(dem_file)
    with rasterio.open(dem_file) as ds:
        by_dataset = vorrask.Dem.open(ds)
        masked = ds.read(1, masked=True)
        before = masked.data.copy()
        by_array = vorrask.Dem.from_array(masked, ds.transform)
        assert np.array_equal(masked.data, before)  # the caller's heights stay
        unmasked = vorrask.Dem.from_array(ds.read(1), ds.transform, nodata=ds.nodata)
        west, south, east, north = ds.bounds
    rng = np.random.default_rng(2)
    lon, lat = rng.uniform(west, east, 3000), rng.uniform(south, north, 3000)
    expected = by_path.height(lon, lat)
    assert np.isnan(expected).any() and np.isfinite(expected).any()
    for dem in (by_dataset, by_array, unmasked):
        assert dem.extent == by_path.extent
        assert np.array_equal(dem.height(lon, lat), expected, equal_nan=True)
    col, row = model.projection(lon[:50], lat[:50], 800.0)
    a = model.localization(col, row, dem=by_array)
    b = model.localization(col, row, dem=pickle.loads(pickle.dumps(by_dataset)))
    for x, y in zip(a, b):
        assert np.array_equal(x, y, equal_nan=True)


def test_a_dataset_open_for_writing_or_closed_is_refused(tmp_path, dem_file):
    with rasterio.open(dem_file) as ds:
        pass
    with pytest.raises(ValueError, match="closed"):
        vorrask.Dem.open(ds)
    with rasterio.open(dem_file, "r+") as ds:
        with pytest.raises(ValueError, match="open for writing"):
            vorrask.Dem.open(ds)


def test_a_dem_in_gdals_memory_file_system_opens_and_does_not_pickle(dem_file):
    from rasterio.io import MemoryFile
    with MemoryFile(dem_file.read_bytes()) as memory, memory.open() as ds:
        dem = vorrask.Dem.open(ds)
        assert dem.extent == vorrask.Dem.open(dem_file).extent
        with pytest.raises(TypeError, match="does not pickle"):
            pickle.dumps(dem)

"""Vendor files and the writers' containers."""

import re

import numpy as np
import pytest

import vorrask

from conftest import ground_points


def keyed_text(path):
    """The KEY: value lines of a vendor _rpc.txt as GDAL's metadata keys."""
    d, lists = {}, {}
    for line in path.read_text().splitlines():
        key, _, rest = line.partition(":")
        value = rest.split()[0] if rest.split() else ""
        m = re.fullmatch(r"(\w+_COEFF)_(\d+)", key.strip())
        if m:
            lists.setdefault(m.group(1), {})[int(m.group(2))] = value
        elif key.strip():
            d[key.strip()] = value
    for key, items in lists.items():
        d[key] = " ".join(items[i] for i in sorted(items))
    return d


@pytest.mark.parametrize("name", ["ikonos_tasmania_rpc.txt", "geoeye_paris_rpc.txt",
                                  "orbview_rpc.txt", "ikonos_montevideo_rpc.txt"])
def test_vendor_text_reads_as_its_keys_say(vendor_file, name):
    path = vendor_file(name)
    m = vorrask.RpcModel.read(path)
    assert m.format == "rpc-txt" and m.source == str(path)
    ref = vorrask.RpcModel.from_dict(keyed_text(path))
    assert m.record.tobytes() == ref.record.tobytes()


@pytest.mark.parametrize("name, fmt", [("worldview3_rome.RPB", "rpb"),
                                       ("pleiades_neo_rpc.xml", "dimap-v3")])
def test_other_vendor_containers(vendor_file, name, fmt):
    m = vorrask.RpcModel.read(vendor_file(name))
    assert m.format == fmt
    lon, lat, h = ground_points(m, 1000)
    x, y = m.localization(*m.projection(lon, lat, h), h)
    np.testing.assert_allclose(x, lon, atol=1e-7)
    np.testing.assert_allclose(y, lat, atol=1e-7)


@pytest.mark.parametrize("fmt", ["vorrask", "rpc-txt", "rpb"])
def test_every_writer_reads_back_to_the_same_doubles(tmp_path, vendor_file, fmt):
    m = vorrask.RpcModel.read(vendor_file("geoeye_paris_rpc.txt"))
    path = tmp_path / "model.out"
    m.write(path, format=fmt)
    back = vorrask.RpcModel.read(path)
    assert back.format == fmt
    assert back.record.tobytes() == m.record.tobytes()


def test_containers_without_correction_want_it_folded(tmp_path, models):
    m = models[0].with_correction([1.5, 0, 0, -2.5, 0, 0])
    with pytest.raises(vorrask.Error):
        m.write(tmp_path / "x_rpc.txt", format="rpc-txt")
    assert not (tmp_path / "x_rpc.txt").exists()
    m.corrected().write(tmp_path / "x_rpc.txt", format="rpc-txt")
    back = vorrask.RpcModel.read(tmp_path / "x_rpc.txt")
    lon, lat, h = ground_points(m, 500)
    for a, b in zip(back.projection(lon, lat, h), m.projection(lon, lat, h)):
        np.testing.assert_allclose(a, b, atol=1e-8)


def test_a_forced_format_is_read_as_that(vendor_file):
    with pytest.raises(vorrask.Error):
        vorrask.RpcModel.read(vendor_file("worldview3_rome.RPB"), format="rpc-txt")
    with pytest.raises(ValueError, match="unknown format"):
        vorrask.RpcModel.read(vendor_file("worldview3_rome.RPB"), format="tiff")

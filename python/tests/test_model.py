"""The model object: attributes, immutability, dictionaries, pickling, files."""

import copy
import math
import pickle

import numpy as np
import pytest

import vorrask

from conftest import SAMPLE_BLOCK, ground_points


def test_attributes_are_read_only_views_of_the_record(model):
    fields = {"row_offset": 0, "row_scale": 1, "col_offset": 2, "col_scale": 3,
              "lon_offset": 4, "lon_scale": 5, "lat_offset": 6, "lat_scale": 7,
              "alt_offset": 8, "alt_scale": 9}
    for name, index in fields.items():
        assert getattr(model, name) == model.record[index]
    assert np.shares_memory(model.row_num, model.record)
    assert model.row_num[0] == model.record[10] and model.col_den[19] == model.record[129]
    for view in (model.row_num, model.col_den, model.correction, model.record):
        with pytest.raises(ValueError):
            view[0] = 1.0
        with pytest.raises(ValueError):
            view.flags.writeable = True


def test_model_is_immutable(model):
    with pytest.raises(AttributeError):
        model.row_offset = 3.0
    with pytest.raises(AttributeError):
        model.anything = 1
    with pytest.raises(TypeError):
        vorrask.RpcModel()
    assert copy.deepcopy(model) is model


def test_dict_round_trip_is_exact(models):
    m = models[1].with_correction([1.5, 1e-5, -2e-5, -0.25, 3e-6, 4e-7])
    d = m.to_dict()
    assert isinstance(d["LINE_NUM_COEFF"], str) and len(d["LINE_NUM_COEFF"].split()) == 20
    back = vorrask.RpcModel.from_dict(d)
    assert back == m
    assert back.record.tobytes() == m.record.tobytes()
    assert "CL0" not in models[1].to_dict()


def test_from_dict_takes_gdal_metadata_strings_and_numbers(model):
    d = model.to_dict()
    d.update(ERR_BIAS="1.5", ERR_RAND=0.25, MIN_LONG="108.8", MAX_LONG="109.1",
             MIN_LAT="34.1", MAX_LAT="34.4")
    d["SAMP_DEN_COEFF"] = [float(x) for x in d["SAMP_DEN_COEFF"].split()]
    d = {k.lower(): v for k, v in d.items()}
    d["IRRELEVANT"] = "whatever"
    m = vorrask.RpcModel.from_dict(d)
    assert m.record.tobytes() == model.record.tobytes()
    assert (m.err_bias, m.err_rand) == (1.5, 0.25)
    assert m.ground_domain[:4] == (108.8, 109.1, 34.1, 34.4)
    assert m.to_dict()["MAX_LAT"] == "34.4"


@pytest.mark.parametrize("change, message", [
    (lambda d: d.pop("LAT_SCALE"), "dict: RPC metadata field LAT_SCALE is missing"),
    (lambda d: [d.pop(k) for k in ("LAT_SCALE", "LINE_DEN_COEFF")],
     "fields LAT_SCALE, LINE_DEN_COEFF are missing"),
    (lambda d: d.update(LINE_OFF="12x"), "LINE_OFF"),
    (lambda d: d.update(LINE_OFF="nan"), "finite"),
    (lambda d: d.update(HEIGHT_SCALE="0"), "HEIGHT_SCALE 0"),
    (lambda d: d.update(LINE_DEN_COEFF=" ".join(["0"] * 20)), "LINE_DEN_COEFF"),
    (lambda d: d.update(LAT_OFF="91"), "LAT_OFF 91"),
    (lambda d: d.update(LINE_NUM_COEFF="1 2 3"), "LINE_NUM_COEFF holds 3 numbers, expected 20"),
    (lambda d: d.update(SAMP_NUM_COEFF="1 " * 19 + "inf"), "finite"),
    (lambda d: d.update(MIN_LONG="108"), "ground extent"),
])
def test_from_dict_errors_name_the_field(model, change, message):
    d = model.to_dict()
    change(d)
    with pytest.raises(ValueError, match=message):
        vorrask.RpcModel.from_dict(d)


def test_from_dict_wants_a_mapping():
    with pytest.raises(TypeError):
        vorrask.RpcModel.from_dict([1, 2, 3])


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_keeps_every_bit(models, protocol):
    m = models[2].with_correction([3, 1e-5, 0, -2, 0, 2e-6])
    back = pickle.loads(pickle.dumps(m, protocol=protocol))
    assert back.record.tobytes() == m.record.tobytes()
    assert (back.source, back.format) == (m.source, m.format)
    lon, lat, h = ground_points(m, 100)
    assert np.array_equal(back.projection(lon, lat, h), m.projection(lon, lat, h))


def test_write_and_read_back(tmp_path, models):
    m = models[3].with_correction([2.5, 0, 0, -1.25, 0, 0])
    path = tmp_path / "out.rpc"
    m.write(path)
    back = vorrask.RpcModel.read(path)
    assert back.record.tobytes() == m.record.tobytes()
    assert back.source == str(path)


def test_file_errors(tmp_path, model):
    with pytest.raises(FileNotFoundError):
        vorrask.RpcModel.read(tmp_path / "missing.rpc")
    bad = tmp_path / "bad.rpc"
    bad.write_text("not an RPC file\n")
    with pytest.raises(vorrask.Error, match="bad.rpc"):
        vorrask.RpcModel.read(bad)
    with pytest.raises(vorrask.Error, match="no_folder"):
        model.write(tmp_path / "no_folder" / "x.rpc")
    with pytest.raises(ValueError, match="unknown format"):
        model.write(tmp_path / "x.rpc", format="tiff")


def test_corrected_folds_a_shift(models):
    m = models[0].with_correction({"CL0": 12.25, "CS0": -7.5})
    folded = m.corrected()
    assert not np.any(folded.correction)
    lon, lat, h = ground_points(m, 1000)
    for a, b in zip(folded.projection(lon, lat, h), m.projection(lon, lat, h)):
        np.testing.assert_allclose(a, b, rtol=0, atol=1e-8)
    assert models[0].corrected() == models[0]


def test_corrected_folds_an_affine_correction(models):
    m = models[1].with_correction([3.5, 2e-5, -1e-5, -1.25, 1e-5, 3e-6])
    folded = m.corrected()
    assert not np.any(folded.correction)
    lon, lat, h = ground_points(m, 2000)
    for a, b in zip(folded.projection(lon, lat, h), m.projection(lon, lat, h)):
        np.testing.assert_allclose(a, b, rtol=0, atol=1e-3)


def test_with_correction_checks_its_input(model):
    with pytest.raises(ValueError):
        model.with_correction([1, 2, 3])
    assert model.with_correction(None) == model
    assert math.isnan(model.err_bias)

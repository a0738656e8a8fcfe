"""Shared fixtures: the sample block's models and the vendor samples."""

import os
import pathlib

import numpy as np
import pytest

import vorrask

SOURCE = pathlib.Path(os.environ.get("VORRASK_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[2]))
SAMPLE_BLOCK = SOURCE / "examples" / "sample_block"
RPC_SAMPLES = pathlib.Path(os.environ.get("VORRASK_RPC_SAMPLES", SOURCE / ".." / "shared" /
                                          "data" / "rpc"))


@pytest.fixture(scope="session")
def models():
    return [vorrask.RpcModel.read(SAMPLE_BLOCK / f"image{i}.rpc") for i in range(4)]


@pytest.fixture(scope="session")
def model(models):
    return models[0]


@pytest.fixture(scope="session")
def block():
    return vorrask.read_block(SAMPLE_BLOCK / "block.csv")


def ground_points(m, n, seed=1):
    """n points spread over the model's validity volume."""
    rng = np.random.default_rng(seed)
    u = rng.uniform(-0.9, 0.9, size=(3, n))
    return (m.lon_offset + u[0] * m.lon_scale, m.lat_offset + u[1] * m.lat_scale,
            m.alt_offset + u[2] * m.alt_scale)


@pytest.fixture
def vendor_file():
    def find(name):
        path = RPC_SAMPLES / name
        if not path.is_file():
            pytest.skip(f"vendor sample {path} is absent")
        return path
    return find

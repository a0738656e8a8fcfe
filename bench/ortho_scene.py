#!/usr/bin/python3
"""A synthetic orthorectification scene for bench/ortho_vs_gdalwarp.sh.

  ortho_scene.py SIZE DIR [--virtual]

DIR/image.tif: SIZE x SIZE UInt16 pixels, each holding its index (row * SIZE
+ column) modulo 65536, so that a nearest-neighbour orthoimage names the
source pixel of each output pixel; its RPC is the sample block's first image
cropped about its centre (about 0.8 m pixels), in DIR/image_RPC.TXT.
--virtual writes DIR/image.vrt instead: a raster of that size without
pixel data (reads give zeros), for the memory bound on very large images.
DIR/dem.tif: 30 m (0.0003 degree) WGS84 heights with some 800 m of relief.
"""
import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
size, out = int(sys.argv[1]), sys.argv[2]
virtual = "--virtual" in sys.argv[3:]
here = os.path.dirname(os.path.abspath(__file__))
fields = {}
coeffs = {}
for line in open(os.path.join(here, "..", "examples", "sample_block", "image0.rpc")):
    words = line.split()
    if len(words) < 2:
        continue
    key = words[0].rstrip(":")
    if "COEFF" in key:
        coeffs.setdefault("_".join(key.split("_")[:3]), []).append(words[1])
    elif key.endswith("_OFF") or key.endswith("_SCALE"):
        fields[key] = float(words[1])
# Beyond the model's own 20000 pixels the image extends its polynomials.
reach = max(1.0, size / (2 * fields["SAMP_OFF"]))
crop = (2 * fields["SAMP_OFF"] - size) / 2
fields["LINE_OFF"] -= crop
fields["SAMP_OFF"] -= crop
rpc_lines = [f"{k}: {v!r}" for k, v in fields.items()]
for k, values in coeffs.items():
    rpc_lines += [f"{k}_{i + 1}: {v}" for i, v in enumerate(values)]
stem = os.path.join(out, "image")
with open(stem + "_RPC.TXT", "w") as f:
    f.write("\n".join(rpc_lines) + "\n")

if virtual:
    ds = gdal.GetDriverByName("VRT").Create(stem + ".vrt", size, size, 1, gdal.GDT_UInt16)
    ds.SetMetadata({k: str(v) for k, v in fields.items()} |
                   {k: " ".join(v) for k, v in coeffs.items()}, "RPC")
    ds = None
else:
    ds = gdal.GetDriverByName("GTiff").Create(stem + ".tif", size, size, 1, gdal.GDT_UInt16)
    band = ds.GetRasterBand(1)
    columns = np.arange(size, dtype=np.uint64)
    for r0 in range(0, size, 512):
        rows = np.arange(r0, min(size, r0 + 512), dtype=np.uint64)
        band.WriteArray(((rows[:, None] * size + columns[None, :]) % 65536).astype(np.uint16), 0, r0)
    ds = None

cell = 0.0003
lon_scale, lat_scale = reach * fields["LONG_SCALE"], reach * fields["LAT_SCALE"]
lon0 = fields["LONG_OFF"] - 1.2 * lon_scale
lat1 = fields["LAT_OFF"] + 1.2 * lat_scale
nx, ny = int(2.4 * lon_scale / cell), int(2.4 * lat_scale / cell)
x, y = np.meshgrid(np.arange(nx) * cell, np.arange(ny) * cell)
z = 830 + 300 * np.sin(x * 40) * np.cos(y * 35) + 100 * np.sin(x * 150 + y * 90)
dem = gdal.GetDriverByName("GTiff").Create(os.path.join(out, "dem.tif"), nx, ny, 1, gdal.GDT_Float32)
dem.SetGeoTransform([lon0, cell, 0, lat1, 0, -cell])
srs = osr.SpatialReference()
srs.ImportFromEPSG(4326)
dem.SetProjection(srs.ExportToWkt())
dem.GetRasterBand(1).WriteArray(z.astype(np.float32))
dem = None

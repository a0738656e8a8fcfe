#!/usr/bin/python3
"""Share of output pixels where two nearest-neighbour orthoimages of an index
image (bench/ortho_scene.py) took the same source pixel.

  ortho_agreement.py A.tif B.tif NODATA
"""
import sys

import numpy as np
from osgeo import gdal

a = gdal.Open(sys.argv[1]).ReadAsArray()
b = gdal.Open(sys.argv[2]).ReadAsArray()
nodata = float(sys.argv[3])
va, vb = a != nodata, b != nodata
both = va & vb
same = (a[both] == b[both]).sum()
print(f"{sys.argv[1]} vs {sys.argv[2]}: {100.0 * same / both.sum():.3f} % of {both.sum()} pixels "
      f"with a value in both take the same source pixel; {(va ^ vb).sum()} have a value in one only")

// The geometry of one output tile: each pixel's height and its point in the
// image, from exact projections at the nodes of a coarse grid and
// interpolation between them where checks bound its error, exact per pixel
// elsewhere.
#ifndef VORRASK_GDAL_ORTHO_TILE_H
#define VORRASK_GDAL_ORTHO_TILE_H

#include <cstddef>
#include <vector>

#include <ogr_spatialref.h>

#include "vorrask.h"
#include "vorrask/terrain.hpp"

namespace vorrask::detail {

// The output grid: north up, pixel (i, j) centred at
// (west + (i + 0.5) res, north - (j + 0.5) res).
struct OutputGrid {
    double west, north, res;
    int columns, rows;
    double x(double i) const { return west + (i + 0.5) * res; }
    double y(double j) const { return north - (j + 0.5) * res; }
};

// Where heights come from: a DEM, or a constant where dem is null.
struct HeightSource {
    const Dem* dem = nullptr;
    double constant = 0;
};

// The tile's pixels row by row. sample and line are Vorrask's image pixels,
// NaN where the pixel has no height; lon and lat only where asked for.
struct TileGeometry {
    int i0 = 0, j0 = 0, width = 0, height = 0;
    std::vector<double> sample, line, h, lon, lat;
    std::size_t cells = 0, exact_cells = 0;
    double largest_bound = 0;  // px, over the interpolated cells
};

// The largest departure from the exact projection an interpolated pixel
// may have (px).
constexpr double kInterpolationTolerance = 1e-3;
// Output pixels per side of an interpolation cell: at most, and at least
// (tiles where more than an eighth of the cells fail the check are tried
// again with cells half the size).
constexpr int kCellPixels = 32;
constexpr int kSmallestCellPixels = 8;

// to_wgs84: the output reference to WGS84 longitude and latitude (traditional
// axis order), owned by the calling thread. with_ground: fill lon and lat
// too (interpolated to far below a pixel, for the occlusion test).
void tile_geometry(const _rpc_2& rpc, const HeightSource& heights, const OutputGrid& grid,
                   OGRCoordinateTransformation& to_wgs84, int i0, int j0, int width, int height,
                   bool with_ground, TileGeometry* out);

}  // namespace vorrask::detail

#endif

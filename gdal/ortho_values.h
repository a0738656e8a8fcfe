// The values of one output tile: its geometry (ortho_tile.h), the image
// window it reads, the resampling, the occlusion test, and the tile as the
// output file's blocks.
#ifndef VORRASK_GDAL_ORTHO_VALUES_H
#define VORRASK_GDAL_ORTHO_VALUES_H

#include <gdal.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <mutex>
#include <string>
#include <vector>

#include "gdal/gdal_errors.h"
#include "gdal/ortho_resample.h"
#include "gdal/ortho_tile.h"
#include "vorrask/ortho.hpp"

namespace vorrask::detail {

// What one tile gives: the bands' values (NaN without one), the mask where
// asked for, the counts.
struct TileResult {
    int i0 = 0, j0 = 0, width = 0, height = 0;
    std::vector<double> values;
    std::vector<unsigned char> blocks;  // the output's blocks, band after band
    std::vector<unsigned char> mask;
    std::size_t filled = 0, no_height = 0, footprint_no_height = 0, occluded = 0;
    std::size_t cells = 0, exact_cells = 0;
    double largest_bound = 0;
    std::string error;
};

// What every tile of a run shares.
struct TileJob {
    const _rpc_2* rpc;
    HeightSource heights;
    OutputGrid grid;
    Resampling resampling;
    Occlusion occlusion;
    int image_width, image_height, bands;
    bool has_nodata;  // the image's nodata value
    double nodata;
    double pixel_metres;  // the output pixel's size on the ground
    GDALDataType type;    // the output's
    double out_nodata;
    int tile;
};

// What a thread reuses from tile to tile (large buffers, allocated once).
struct TileWorkspace {
    TileGeometry geometry;
    ImageWindow window;
    std::vector<unsigned char> raw;  // the window in the image's type
};

// The image, read by every thread in turn: one dataset, so that GDAL's
// cache holds its blocks once.
struct SharedImage {
    GDALDatasetH dataset;
    std::mutex mutex;
};

// Computes the tile of `width` x `height` pixels at (i0, j0) into *out (an
// error in out->error).
void run_tile(const TileJob& job, SharedImage& image, OGRCoordinateTransformation& to_wgs84, int i0,
              int j0, int width, int height, TileWorkspace* ws, TileResult* out);

// The tile's values as the output file's blocks: `tile` x `tile` pixels of
// the output's type per band, nodata where there is no value and beyond the
// grid's edge.
void to_blocks(const TileJob& job, TileResult* r);

}  // namespace vorrask::detail

#endif

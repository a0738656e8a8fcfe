// Orthorectification: an RPC image resampled onto a map grid, every output
// pixel's ground point put on a DEM (or a constant height) and projected into
// the image with the model's correction. Part of the GDAL component (library
// VorraskGdal, CMake target Vorrask::Gdal).
//
// Conventions
//   - Output grid: north up, square pixels of `resolution` in the output
//     reference's units; the value of pixel (column i, row j) is taken at its
//     centre, (west + (i + 0.5) res, north - (j + 0.5) res), as GDAL's warper
//     takes it.
//   - Image pixels: Vorrask's convention (integer = pixel centre). Nearest
//     takes pixel floor(sample + 0.5), the pixel whose square holds the
//     point, as gdalwarp -r near does; an output pixel whose point falls
//     outside the image's squares gets nodata.
//   - Heights: the DEM's bilinear height at the ground point, made
//     ellipsoidal as GdalDem makes them (vorrask/gdal_dem.hpp).
//   - Projection: exact (the batch projection, vorrask/batch.hpp) or, per
//     cell of 8 x 8 to 32 x 32 output pixels, interpolated between exact
//     nodes where checks on that cell bound the departure from the exact
//     projection below 1e-3 px; the other cells are computed exactly pixel
//     by pixel.
//   - Results do not depend on the thread count (vorrask/threads.hpp): the
//     file written is the same bytes for any count.
#ifndef VORRASK_ORTHO_HPP
#define VORRASK_ORTHO_HPP

#include <cstddef>
#include <functional>
#include <string>

#include "gdal.hpp"

namespace vorrask {

enum class Resampling { Nearest, Bilinear, Cubic };
// Output pixels whose ground point nearer terrain hides from the sensor:
// kept as seen (None), written as nodata (Mask), or kept with a mask band
// that marks them 0 (Fill).
enum class Occlusion { None, Mask, Fill };

// "nearest", "bilinear", "cubic"; "none", "mask", "fill". The parsers return
// false for an unknown name.
VORRASK_GDAL_API const char* resampling_name(Resampling r);
VORRASK_GDAL_API bool parse_resampling(const std::string& name, Resampling* r);
VORRASK_GDAL_API const char* occlusion_name(Occlusion o);
VORRASK_GDAL_API bool parse_occlusion(const std::string& name, Occlusion* o);

struct OrthoOptions {
    // Heights: a DEM raster (any GDAL reads), or the constant `height`
    // (metres above the ellipsoid) where dem is empty.
    std::string dem;
    double height = 0;
    bool has_geoid_offset = false;  // added to the DEM's heights instead of a geoid conversion
    double geoid_offset = 0;
    // The model: any container (a corrected model written by adjust too);
    // empty: the raster's own RPC metadata.
    std::string rpc;
    // Output reference, anything PROJ takes ("EPSG:32649"); empty: the UTM
    // zone of the image's centre.
    std::string crs;
    // Output pixel size in the reference's units; 0: the image's ground
    // sampling distance at its centre, rounded to two significant digits.
    double resolution = 0;
    // Output box (west, south, east, north) in the output reference; unset:
    // the image's footprint on the terrain. Snapped outwards to whole pixels.
    bool has_bounds = false;
    double west = 0, south = 0, east = 0, north = 0;
    Resampling resampling = Resampling::Bilinear;
    // The value of pixels without an answer; unset: the image's own nodata
    // value, else 0.
    bool has_nodata = false;
    double nodata = 0;
    Occlusion occlusion = Occlusion::None;
    // A DEM whose part under the image has more cells than this is read tile
    // by tile (each tile's part, around its ground points and their rays)
    // instead of at once; the default holds 256 MB of heights.
    double dem_cells_in_memory = 32.0 * 1024 * 1024;
    bool overwrite = false;  // replace an existing output (never an input)
    bool cog = false;        // a Cloud Optimized GeoTIFF with overviews
    // Called after each tile is written, in order and one call at a time (from
    // whichever of the threads wrote it).
    std::function<void(std::size_t done, std::size_t total)> progress;
};

struct OrthoReport {
    std::string crs;  // the output reference's name
    double resolution = 0;
    double west = 0, south = 0, east = 0, north = 0;
    int columns = 0, rows = 0;
    std::string heights_note;   // what was done to the DEM's heights
    std::size_t pixels = 0;     // output pixels
    std::size_t filled = 0;     // with an image value
    std::size_t no_height = 0;  // the DEM has no height there
    // Of those, inside the image at the model's mean height: the part of the
    // footprint the DEM does not cover.
    std::size_t footprint_no_height = 0;
    std::size_t occluded = 0;
    std::size_t cells = 0, exact_cells = 0;  // interpolation cells, and those computed exactly
    double largest_bound = 0;                // px, the largest error bound an interpolated cell had
};

// Orthorectifies `image` (a raster GDAL reads) into the GeoTIFF `output`.
// The file is written under a temporary name in the output's folder and
// renamed at the end; nothing is left under `output` on failure. Throws
// vorrask::Error naming the file: no RPC in the raster, a DEM or reference
// that cannot be used, an output that exists (without overwrite) or is one of
// the inputs, a failed write.
VORRASK_GDAL_API OrthoReport orthorectify(const std::string& image, const std::string& output,
                                          const OrthoOptions& options = {});

}  // namespace vorrask

#endif

/*
 * Fills one tile of the output grid with resampled image values, then lays them out as typed
 * blocks of fixed size. run_tile gets the tile's geometry, derives the image window it needs,
 * reads that window under the shared mutex and resamples outside it, so the image itself holds
 * threads up only during the read. Values stay doubles, NaN where there is none, until to_blocks
 * turns them into nodata and the output type; it takes its size and values from the result, so
 * run_tile must come first.
 */
#include "gdal/ortho_values.h"

#include <cpl_conv.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorrask/batch.hpp"
#include "vorrask/terrain.hpp"

namespace vorrask::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether the ray through the pixel's image point meets nearer terrain
// first: its first crossing lies more than half a pixel from the pixel's
// ground point, above it.
bool hidden(const TileJob& job, double sample, double line, double lon, double lat, double h) {
    // Dereferences the DEM, so a job that asks for occlusion needs heights.dem set; a constant
    // height will not do.
    const LocatedPoint p = locate_on_dem(*job.rpc, *job.heights.dem, sample, line);
    if (p.status != LocateStatus::Located || !(p.h > h)) return false;
    constexpr double kMetresPerDegree = 111319.49;
    const double dn = (p.lat - lat) * kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of latitude: at 60 degrees, 0.00001 degrees is
    // about 1.11 m north but 0.56 m east.
    const double de = (p.lon - lon) * kMetresPerDegree * std::cos(lat * M_PI / 180);
    return std::hypot(de, dn) > 0.5 * job.pixel_metres;
}

}  // namespace

// Each band's block is filled with nodata first and the tile's rows are copied over it. With tile
// = 256 and a 100 x 40 result, each of the 40 rows lands at the start of a 256-pixel row and the
// rest stays nodata.
void to_blocks(const TileJob& job, TileResult* r) {
    const int size = GDALGetDataTypeSizeBytes(job.type);
    const std::size_t n = static_cast<std::size_t>(r->width) * r->height;
    const std::size_t block = static_cast<std::size_t>(job.tile) * job.tile;
    r->blocks.resize(block * job.bands * size);
    double nodata = job.out_nodata;
    for (int b = 0; b < job.bands; ++b) {
        unsigned char* first = r->blocks.data() + b * block * size;
        // A source stride of 0 repeats the single nodata value over the whole block.
        GDALCopyWords64(&nodata, GDT_Float64, 0, first, job.type, size,
                        static_cast<GPtrDiff_t>(block));
        double* v = r->values.data() + b * n;
        for (std::size_t k = 0; k < n; ++k)
            if (std::isnan(v[k])) v[k] = nodata;
        for (int row = 0; row < r->height; ++row)
            GDALCopyWords64(v + static_cast<std::size_t>(row) * r->width, GDT_Float64,
                            sizeof(double), first + static_cast<std::size_t>(row) * job.tile * size,
                            job.type, size, r->width);
    }
}

void run_tile(const TileJob& job, SharedImage& image, OGRCoordinateTransformation& to_wgs84, int i0,
              int j0, int width, int height, TileWorkspace* ws, TileResult* out) {
    TileGeometry& g = ws->geometry;
    out->filled = out->no_height = out->footprint_no_height = out->occluded = 0;
    out->error.clear();
    out->mask.clear();
    detail::tile_geometry(*job.rpc, job.heights, job.grid, to_wgs84, i0, j0, width, height, true,
                          &g);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    out->i0 = i0, out->j0 = j0, out->width = width, out->height = height;
    out->cells = g.cells, out->exact_cells = g.exact_cells, out->largest_bound = g.largest_bound;
    // Set before the returns below, so a tile that reads nothing from the image still holds NaN
    // throughout.
    out->values.assign(n * job.bands, kNaN);
    if (job.occlusion == Occlusion::Fill) out->mask.assign(n, 0);

    // Pixels without a height: those the image would see at the model's
    // mean height are footprint the DEM does not cover.
    std::vector<double> lon, lat, hh;
    for (std::size_t k = 0; k < n; ++k)
        if (std::isnan(g.h[k]) && !std::isnan(g.lon[k])) {
            lon.push_back(g.lon[k]), lat.push_back(g.lat[k]), hh.push_back(job.rpc->HEIGHT_OFF);
        } else if (std::isnan(g.h[k])) {
            ++out->no_height;
        }
    if (!lon.empty()) {
        out->no_height += lon.size();
        std::vector<double> s(lon.size()), l(lon.size());
        // Batches of at most 4000 points: 9000 become 4000, 4000 and 1000.
        for (std::size_t k = 0; k < lon.size(); k += 4000) {
            const std::size_t m = std::min<std::size_t>(4000, lon.size() - k);
            vorrask::project(*job.rpc, m, &lon[k], &lat[k], &hh[k], &s[k], &l[k]);
        }
        // Pixel centres are whole numbers, so the image spans -0.5 to its size less 0.5. A NaN
        // projection fails the comparisons and is not counted.
        for (std::size_t k = 0; k < s.size(); ++k)
            if (s[k] >= -0.5 && s[k] < job.image_width - 0.5 && l[k] >= -0.5 &&
                l[k] < job.image_height - 0.5)
                ++out->footprint_no_height;
    }

    int c0, r0, c1, r1;
    if (!detail::window_for(g.sample, g.line, job.image_width, job.image_height, job.resampling,
                            &c0, &r0, &c1, &r1))
        return;
    detail::ImageWindow& w = ws->window;
    w.x0 = c0, w.y0 = r0, w.width = c1 - c0, w.height = r1 - r0, w.bands = job.bands;
    w.image_width = job.image_width, w.image_height = job.image_height;
    w.has_nodata = job.has_nodata, w.nodata = job.nodata;
    w.values.resize(static_cast<std::size_t>(w.width) * w.height * job.bands);
    ws->raw.resize(w.values.size() * GDALGetDataTypeSizeBytes(job.type));
    {
        // A GDAL dataset handle must not be used by two threads at once.
        std::lock_guard<std::mutex> lock(image.mutex);
        if (GDALDatasetRasterIO(image.dataset, GF_Read, c0, r0, w.width, w.height, ws->raw.data(),
                                w.width, w.height, job.type, job.bands, nullptr, 0, 0,
                                0) != CE_None) {
            out->error = "reading the image failed" + gdal_message();
            return;
        }
    }
    // To doubles outside the lock.
    GDALCopyWords64(ws->raw.data(), job.type, GDALGetDataTypeSizeBytes(job.type), w.values.data(),
                    GDT_Float64, sizeof(double), static_cast<GPtrDiff_t>(w.values.size()));
    std::vector<double> v(job.bands);
    for (std::size_t k = 0; k < n; ++k) {
        if (!detail::resample(w, job.resampling, g.sample[k], g.line[k], v.data())) continue;
        // Tested only once the pixel has a value, which spares the others the search along the
        // ray. Mask leaves a hidden pixel NaN; Fill keeps its value, counts it in filled too, and
        // leaves its mask at 0.
        if (job.occlusion != Occlusion::None &&
            hidden(job, g.sample[k], g.line[k], g.lon[k], g.lat[k], g.h[k])) {
            ++out->occluded;
            if (job.occlusion == Occlusion::Mask) continue;
        } else if (job.occlusion == Occlusion::Fill) {
            out->mask[k] = 255;
        }
        ++out->filled;
        for (int b = 0; b < job.bands; ++b) out->values[b * n + k] = v[b];
    }
}

}  // namespace vorrask::detail

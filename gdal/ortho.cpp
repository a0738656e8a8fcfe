// Orthorectification: the set-up (model, heights, output reference, grid and
// file), then the tiles: computed on the library's threads and written in
// order, so that the file's bytes do not depend on the thread count.
#include "vorrask/ortho.hpp"

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdal/ortho_dem.h"
#include "gdal/ortho_output.h"
#include "gdal/ortho_tile.h"
#include "gdal/ortho_values.h"
#include "vorrask/batch.hpp"
#include "vorrask/gdal_dem.hpp"
#include "vorrask/terrain.hpp"
#include "vorrask/threads.hpp"

namespace vorrask {

// These strings are also what parse_resampling accepts, so changing one changes the accepted
// input.
const char* resampling_name(Resampling r) {
    switch (r) {
        case Resampling::Nearest: return "nearest";
        case Resampling::Bilinear: return "bilinear";
        case Resampling::Cubic: return "cubic";
    }
    return "?";
}

// Compares against resampling_name, case included, so the two cannot drift apart; a new enumerator
// must be added to this list as well. *r is left alone when the name is unknown.
bool parse_resampling(const std::string& name, Resampling* r) {
    for (Resampling m : {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic})
        if (name == resampling_name(m)) return *r = m, true;
    return false;
}

// Shared with parse_occlusion in the same way: the text shown is the text accepted.
const char* occlusion_name(Occlusion o) {
    switch (o) {
        case Occlusion::None: return "none";
        case Occlusion::Mask: return "mask";
        case Occlusion::Fill: return "fill";
    }
    return "?";
}

// Leaves *o unchanged on an unknown name, so a caller's default survives.
bool parse_occlusion(const std::string& name, Occlusion* o) {
    for (Occlusion m : {Occlusion::None, Occlusion::Mask, Occlusion::Fill})
        if (name == occlusion_name(m)) return *o = m, true;
    return false;
}

namespace {

using detail::gdal_message;
using detail::HeightSource;
using detail::OutputGrid;
using detail::QuietErrors;
using detail::SharedImage;
using detail::TileJob;
using detail::TileResult;
using detail::TileWorkspace;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Output pixels per tile side (and the GeoTIFF's block size), where the
// image is not much finer than the output.
constexpr int kTile = 256;
// Points per edge of the image outline that gives the footprint.
constexpr int kOutline = 64;

struct DatasetCloser {
    void operator()(void* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* t) const {
        OGRCoordinateTransformation::DestroyCT(t);
    }
};
using Transform = std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>;

// The message is built while the quiet handler is still in force, right after the failed open.
Dataset open_raster(const std::string& path) {
    QuietErrors quiet;
    Dataset ds(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds) throw Error("image " + path + ": GDAL cannot read it" + gdal_message());
    return ds;
}

// The image outline (pixel squares' outer edges) at height h, as
// longitude/latitude pairs in place of its points.
void outline(const _rpc_2& rpc, int width, int height, double h, std::vector<double>* lon,
             std::vector<double>* lat) {
    // Each step adds one point to each of the four sides. A side starts at its corner and stops
    // short of the next, so the 4 * 64 = 256 points hold no duplicates. They are interleaved by
    // side and thus not a ring to draw: callers use them for extremes only.
    std::vector<double> s, l;
    for (int k = 0; k < kOutline; ++k) {
        const double f = static_cast<double>(k) / kOutline;
        // Whole numbers are pixel centres, so the outer edges lie half a pixel beyond the first
        // and last.
        const double x0 = -0.5, x1 = width - 0.5, y0 = -0.5, y1 = height - 0.5;
        s.push_back(x0 + f * (x1 - x0)), l.push_back(y0);
        s.push_back(x1), l.push_back(y0 + f * (y1 - y0));
        s.push_back(x1 - f * (x1 - x0)), l.push_back(y1);
        s.push_back(x0), l.push_back(y1 - f * (y1 - y0));
    }
    std::vector<double> hh(s.size(), h);
    lon->resize(s.size());
    lat->resize(s.size());
    vorrask::locate(rpc, s.size(), s.data(), l.data(), hh.data(), lon->data(), lat->data());
}

// Starts inverted, so the first finite point sets all four limits and a box without points reports
// itself empty.
struct Box {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(double x, double y) {
        // Points that failed to locate or transform come as NaN or infinity and must not stretch
        // the box.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    bool empty() const { return !(x0 <= x1 && y0 <= y1); }
};

// Two significant digits.
double rounded(double v) {
    // Needs v > 0 for the logarithm. For 0.4837, floor(log10) is -1, the unit is 0.01 and the
    // result 0.48; for 12.7 the unit is 1 and the result 13.
    const double unit = std::pow(10.0, std::floor(std::log10(v)) - 1);
    return std::round(v / unit) * unit;
}

std::string format_box(const GeoExtent& e) {
    char text[160];
    std::snprintf(text, sizeof(text), "longitude %.6f to %.6f, latitude %.6f to %.6f", e.min_lon,
                  e.max_lon, e.min_lat, e.max_lat);
    return text;
}

// The longitude and latitude box of a tile's ground (its outline) and of
// the rays of those points across the model's height range.
GeoExtent tile_ground(const TileJob& job, OGRCoordinateTransformation& to_wgs84, int i0, int j0,
                      int width, int height, double h_low, double h_high) {
    // Collects 20 points on a frame one pixel outside the tile, five per side, in map coordinates.
    // For a 256-pixel tile at i0 = 0, fi runs over -1, 63.25, 127.5, 191.75 and 256.
    std::vector<double> x, y;
    constexpr int kSide = 4;
    for (int k = 0; k <= kSide; ++k) {
        const double fi = i0 - 1 + (width + 1.0) * k / kSide,
                     fj = j0 - 1 + (height + 1.0) * k / kSide;
        for (double v : {job.grid.y(j0 - 1), job.grid.y(j0 + height)})
            x.push_back(job.grid.x(fi)), y.push_back(v);
        for (double u : {job.grid.x(i0 - 1), job.grid.x(i0 + width)})
            x.push_back(u), y.push_back(job.grid.y(fj));
    }
    std::vector<int> ok(x.size());
    to_wgs84.Transform(x.size(), x.data(), y.data(), nullptr, ok.data());
    GeoExtent e{INFINITY, -INFINITY, INFINITY, -INFINITY};
    auto add = [&e](double lon, double lat) {
        if (!std::isfinite(lon) || !std::isfinite(lat)) return;
        e.min_lon = std::min(e.min_lon, lon), e.max_lon = std::max(e.max_lon, lon);
        e.min_lat = std::min(e.min_lat, lat), e.max_lat = std::max(e.max_lat, lat);
    };
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (!ok[k]) continue;
        add(x[k], y[k]);
        // Without an occlusion test only the ground under the pixels is looked up. With it,
        // terrain between the point and the sensor counts too.
        if (job.occlusion == Occlusion::None) continue;
        // Projecting the point at the lowest height gives its image position; locating that
        // position at the greatest height gives the ray's other end. Adding both ends covers the
        // terrain the ray may cross.
        double s, l, lon, lat, h = h_low;
        vorrask::project(*job.rpc, 1, &x[k], &y[k], &h, &s, &l);
        h = h_high;
        vorrask::locate(*job.rpc, 1, &s, &l, &h, &lon, &lat);
        add(lon, lat);
    }
    // If no point was finite the box is still inverted, and the caller must cope with that.
    return e;
}

// The output reference from the user's text; Error where PROJ does not know it.
OGRSpatialReference output_reference(const std::string& text) {
    OGRSpatialReference srs;
    QuietErrors quiet;
    if (srs.SetFromUserInput(text.c_str()) != OGRERR_NONE)
        throw Error("output reference \"" + text + "\": PROJ does not know it" + gdal_message());
    // Keeps x as easting or longitude even for references whose authority puts northing or
    // latitude first; the grid and geotransform rely on it.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

}  // namespace

// Works in two stages. The first settles everything the tiles depend on: heights, reference,
// resolution, grid and tile size, each derived from the ones before. The second computes the tiles
// into a temporary file, which takes the output's name only when it is complete, so a failure
// before that removes the temporary and throws.
OrthoReport orthorectify(const std::string& image_path, const std::string& output,
                         const OrthoOptions& options) {
    GDALAllRegister();
    OrthoReport report;

    // The model.
    const RpcModel model =
        options.rpc.empty() ? gdal::read_raster_rpc(image_path) : gdal::read_any(options.rpc);
    const _rpc_2& rpc = model.rpc;

    // The image.
    Dataset image = open_raster(image_path);
    const int iw = GDALGetRasterXSize(image.get()), ih = GDALGetRasterYSize(image.get());
    const int bands = GDALGetRasterCount(image.get());
    if (bands < 1) throw Error("image " + image_path + ": has no bands");
    // The first band's type and nodata value stand for all bands of the output.
    GDALRasterBandH first_band = GDALGetRasterBand(image.get(), 1);
    const GDALDataType type = GDALGetRasterDataType(first_band);
    int has_source_nodata = 0;
    const double source_nodata = GDALGetRasterNoDataValue(first_band, &has_source_nodata);

    // The inputs the output must never be.
    std::vector<std::string> inputs = gdal::raster_files(image_path);
    inputs.push_back(image_path);
    if (!options.rpc.empty()) inputs.push_back(options.rpc);
    if (!options.dem.empty()) {
        inputs.push_back(options.dem);
        for (const std::string& f : gdal::raster_files(options.dem)) inputs.push_back(f);
    }
    detail::check_output(output, inputs, options.overwrite);

    // Heights: the DEM over the image's rays across the model's height range.
    const double h_low = rpc.HEIGHT_OFF - std::fabs(rpc.HEIGHT_SCALE);
    const double h_high = rpc.HEIGHT_OFF + std::fabs(rpc.HEIGHT_SCALE);
    std::vector<double> lon, lat;
    std::unique_ptr<GdalDem> dem;
    GdalDemOptions dem_options;
    bool tiled_dem = false;
    // Without a DEM the terrain is one plane, so both limits are the constant height.
    double h_min = options.height, h_max = options.height;
    if (!options.dem.empty()) {
        GeoExtent e{INFINITY, -INFINITY, INFINITY, -INFINITY};
        // A ray's ground position shifts with height, so the outline at both ends of the model's
        // range bounds the DEM area needed.
        for (double h : {h_low, h_high}) {
            outline(rpc, iw, ih, h, &lon, &lat);
            for (std::size_t k = 0; k < lon.size(); ++k) {
                if (!std::isfinite(lon[k]) || !std::isfinite(lat[k])) continue;
                e.min_lon = std::min(e.min_lon, lon[k]), e.max_lon = std::max(e.max_lon, lon[k]);
                e.min_lat = std::min(e.min_lat, lat[k]), e.max_lat = std::max(e.max_lat, lat[k]);
            }
        }
        if (!(e.min_lon <= e.max_lon && e.min_lat <= e.max_lat))
            throw Error("RPC " + model.source +
                        ": the image's outline does not locate on the ground");
        dem_options.has_geoid_offset = options.has_geoid_offset;
        dem_options.geoid_offset = options.geoid_offset;
        dem_options.has_window = true;
        dem_options.window = e;
        // Above the limit the DEM is not loaded as a whole; each tile opens its own part instead,
        // and `dem` stays null.
        tiled_dem = detail::dem_cells_under(options.dem, e) > options.dem_cells_in_memory;
    }
    if (tiled_dem) {
        // The heights' note from a small part at the footprint's centre; the
        // footprint at the model's whole height range.
        GdalDemOptions probe = dem_options;
        const double lon_c = 0.5 * (probe.window.min_lon + probe.window.max_lon);
        const double lat_c = 0.5 * (probe.window.min_lat + probe.window.max_lat);
        // A box of 0.0002 degrees, some 22 m from south to north, is enough because only the note
        // is taken from it.
        probe.window = {lon_c - 1e-4, lon_c + 1e-4, lat_c - 1e-4, lat_c + 1e-4};
        try {
            report.heights_note = GdalDem::open(options.dem, probe)->heights_note();
        } catch (const Error&) {
            // the centre is off the DEM: its tiles say so by their nodata
        }
        // The real extremes are unknown without reading the whole DEM, so the model's range stands
        // in, which can make the footprint larger than the terrain needs.
        h_min = h_low, h_max = h_high;
    } else if (!options.dem.empty()) {
        const GeoExtent e = dem_options.window;
        try {
            dem = GdalDem::open(options.dem, dem_options);
        } catch (const Error& err) {
            throw Error(std::string(err.what()) + " (the image's footprint: " + format_box(e) +
                        ")");
        }
        report.heights_note = dem->heights_note();
        // The actual lowest and highest heights under the image give a tighter output box than the
        // model's range would.
        h_min = INFINITY, h_max = -INFINITY;
        for (int j = 0; j < dem->rows(); ++j)
            for (int i = 0; i < dem->columns(); ++i) {
                const double z = dem->cell(i, j);
                if (!std::isnan(z)) h_min = std::min(h_min, z), h_max = std::max(h_max, z);
            }
        // Written as a negation of an inverted start, so it is true exactly when every cell is
        // NaN.
        if (!(h_min <= h_max))
            throw Error("DEM " + options.dem + ": no heights under the image (" + format_box(e) +
                        ")");
    } else if (!std::isfinite(options.height)) {
        throw Error("ortho: the height is not a finite number");
    }

    // The output reference: given, or the UTM zone of the image's centre.
    double centre_lon, centre_lat;
    {
        // Pixel centres are whole numbers, so an image 100 pixels wide has its centre at 49.5.
        const double s = 0.5 * (iw - 1), l = 0.5 * (ih - 1), h = 0.5 * (h_min + h_max);
        vorrask::locate(rpc, 1, &s, &l, &h, &centre_lon, &centre_lat);
        if (!std::isfinite(centre_lon) || !std::isfinite(centre_lat))
            throw Error("RPC " + model.source +
                        ": the image's centre does not locate on the ground");
    }
    std::string crs = options.crs;
    if (crs.empty()) {
        // Longitude 13.4 gives floor(193.4 / 6) + 1 = 33, hence EPSG:32633 in the north and
        // EPSG:32733 in the south. Longitude 180 would give 61 and is held at 60.
        const int zone =
            std::min(60, std::max(1, static_cast<int>(std::floor((centre_lon + 180) / 6)) + 1));
        crs = "EPSG:" + std::to_string((centre_lat >= 0 ? 32600 : 32700) + zone);
    }
    const OGRSpatialReference out_srs = output_reference(crs);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    Transform to_map, to_wgs84;
    {
        QuietErrors quiet;
        to_map.reset(OGRCreateCoordinateTransformation(&wgs84, &out_srs));
        to_wgs84.reset(OGRCreateCoordinateTransformation(&out_srs, &wgs84));
    }
    if (!to_map || !to_wgs84)
        throw Error("output reference \"" + crs + "\": no transformation from WGS84" +
                    gdal_message());
    report.crs = out_srs.GetName() ? out_srs.GetName() : crs;

    // The image's ground sampling distance at its centre, in map units.
    double gsd;
    {
        // Four points half a pixel left, right, above and below the centre, so that the
        // differences span exactly one pixel each way.
        double s[4] = {0.5 * (iw - 1) - 0.5, 0.5 * (iw - 1) + 0.5, 0.5 * (iw - 1), 0.5 * (iw - 1)};
        double l[4] = {0.5 * (ih - 1), 0.5 * (ih - 1), 0.5 * (ih - 1) - 0.5, 0.5 * (ih - 1) + 0.5};
        double h[4], x[4], y[4];
        std::fill(h, h + 4, 0.5 * (h_min + h_max));
        vorrask::locate(rpc, 4, s, l, h, x, y);
        to_map->Transform(4, x, y);
        // The cross product is the area of one image pixel on the map, and its root the side of an
        // equal square. This holds for rotated and skewed images: steps (3, 4) and (-4, 3) give
        // 25, so 5. A failed transformation ends up NaN or infinite and is refused below.
        gsd = std::sqrt(std::fabs((x[1] - x[0]) * (y[3] - y[2]) - (y[1] - y[0]) * (x[3] - x[2])));
        if (!(gsd > 0) || !std::isfinite(gsd))
            throw Error("RPC " + model.source +
                        ": no ground sampling distance at the image's centre");
    }
    // A given resolution is used unrounded; zero, negative or NaN selects the image's own, rounded
    // to two digits.
    const double res = options.resolution > 0 ? options.resolution : rounded(gsd);
    if (!(res > 0) || !std::isfinite(res))
        throw Error("ortho: the resolution must be a positive number");

    // The output box: given, or the footprint at the terrain's lowest and
    // highest heights, snapped outwards to whole pixels.
    Box box;
    // Given bounds are kept as they are, without snapping to multiples of the resolution.
    if (options.has_bounds) {
        if (!(options.west < options.east && options.south < options.north))
            throw Error("ortho: bounds must have west < east and south < north");
        box.x0 = options.west, box.x1 = options.east, box.y0 = options.south,
        box.y1 = options.north;
    } else {
        // Both heights are needed because the footprint shifts between the lowest and highest
        // terrain; the box is the union of the two.
        for (double h : {h_min, h_max}) {
            outline(rpc, iw, ih, h, &lon, &lat);
            std::vector<int> ok(lon.size());
            to_map->Transform(lon.size(), lon.data(), lat.data(), nullptr, ok.data());
            for (std::size_t k = 0; k < lon.size(); ++k)
                if (ok[k]) box.add(lon[k], lat[k]);
        }
        if (box.empty())
            throw Error("output reference \"" + crs + "\": the footprint does not map into it");
        // Edges on multiples of the resolution let outputs of equal resolution and reference share
        // one pixel grid. With res 0.5, 100.3 to 200.1 becomes 100.0 to 200.5.
        box.x0 = std::floor(box.x0 / res) * res, box.x1 = std::ceil(box.x1 / res) * res;
        box.y0 = std::floor(box.y0 / res) * res, box.y1 = std::ceil(box.y1 / res) * res;
    }
    // The small deduction stops rounding noise from adding a column: 100.0000000001 still gives
    // 100. Bounds that are no multiple grow instead: a width of 10.2 at 0.5 gives 21 columns, so
    // the east edge moves out by 0.3. West and north stay fixed.
    const double columns_d = std::ceil((box.x1 - box.x0) / res - 1e-9);
    const double rows_d = std::ceil((box.y1 - box.y0) / res - 1e-9);
    // Checked as doubles before the casts below, which need values that fit an int; the negated
    // form refuses NaN too.
    if (!(columns_d >= 1 && rows_d >= 1 && columns_d * rows_d < 1e12 && columns_d < 2e9 &&
          rows_d < 2e9))
        throw Error("ortho: the output would be " + std::to_string(columns_d) + " x " +
                    std::to_string(rows_d) + " pixels");
    OutputGrid grid{box.x0, box.y1, res, static_cast<int>(columns_d), static_cast<int>(rows_d)};
    report.resolution = res;
    report.west = grid.west, report.north = grid.north;
    report.east = grid.west + grid.columns * res, report.south = grid.north - grid.rows * res;
    report.columns = grid.columns, report.rows = grid.rows;
    report.pixels = static_cast<std::size_t>(grid.columns) * grid.rows;

    // Tiles: smaller where the image is much finer than the output, so that
    // a tile's image window stays bounded.
    const double image_per_output = res / gsd;
    int tile = kTile;
    if (image_per_output > 4)
        tile = std::max(16, 16 * static_cast<int>(1024 / image_per_output / 16));

    // The output pixel's size on the ground (for the occlusion test).
    double pixel_metres;
    {
        // Two neighbouring pixels at the middle of the grid stand for the whole output.
        double x[2] = {grid.x(grid.columns / 2), grid.x(grid.columns / 2 + 1)};
        double y[2] = {grid.y(grid.rows / 2), grid.y(grid.rows / 2)};
        to_wgs84->Transform(2, x, y);
        // Converts the step from degrees to metres, with the longitude part shrunk by the cosine
        // of the latitude. It works for an output reference in any unit, as the step is measured
        // in WGS84.
        pixel_metres =
            111319.49 * std::hypot((x[1] - x[0]) * std::cos(y[0] * M_PI / 180), y[1] - y[0]);
    }
    if (options.occlusion != Occlusion::None && options.dem.empty())
        throw Error("ortho: occlusion needs a DEM");

    // The output file, under a temporary name.
    const double nodata =
        options.has_nodata ? options.nodata : (has_source_nodata ? source_nodata : 0.0);
    detail::remove_stale_temporaries(output);
    const std::string temporary = detail::temporary_beside(output);
    // Deletes the file on scope exit unless told to keep it. It must be declared before `out`:
    // destruction runs in reverse, so the dataset is closed before its file is unlinked.
    struct Remover {
        std::string path;
        bool keep = false;
        ~Remover() {
            if (!keep) VSIUnlink(path.c_str());
        }
    } remover{temporary};
    const int threads = vorrask::thread_count_now();  // the CPUs other work leaves free
    Dataset out;
    {
        const bool integer = GDALDataTypeIsInteger(type);
        const std::string block = std::to_string(tile);
        const std::string thread_text = std::to_string(threads);
        char** opts = nullptr;
        opts = CSLSetNameValue(opts, "TILED", "YES");
        opts = CSLSetNameValue(opts, "INTERLEAVE", "BAND");  // bands' blocks written on their own
        opts = CSLSetNameValue(opts, "BLOCKXSIZE", block.c_str());
        opts = CSLSetNameValue(opts, "BLOCKYSIZE", block.c_str());
        opts = CSLSetNameValue(opts, "COMPRESS", "DEFLATE");
        // Predictor 2 takes differences of integers, 3 is the variant for floating point; each is
        // only valid for its kind of sample.
        opts = CSLSetNameValue(opts, "PREDICTOR", integer ? "2" : "3");
        opts = CSLSetNameValue(opts, "BIGTIFF", "IF_SAFER");
        opts = CSLSetNameValue(opts, "NUM_THREADS", thread_text.c_str());
        QuietErrors quiet;
        out.reset(GDALCreate(GDALGetDriverByName("GTiff"), temporary.c_str(), grid.columns,
                             grid.rows, bands, type, opts));
        CSLDestroy(opts);
        if (!out) throw Error("output " + output + ": cannot create " + temporary + gdal_message());
        // North up: the origin is the top left corner, and the row step is negative because rows
        // run southwards.
        const double gt[6] = {grid.west, res, 0, grid.north, 0, -res};
        GDALSetGeoTransform(out.get(), const_cast<double*>(gt));
        GDALSetSpatialRef(
            out.get(), OGRSpatialReference::ToHandle(const_cast<OGRSpatialReference*>(&out_srs)));
        for (int b = 1; b <= bands; ++b) {
            GDALRasterBandH band = GDALGetRasterBand(out.get(), b);
            GDALSetRasterNoDataValue(band, nodata);
            GDALSetRasterColorInterpretation(
                band, GDALGetRasterColorInterpretation(GDALGetRasterBand(image.get(), b)));
        }
        if (options.occlusion == Occlusion::Fill) {
            // Inside the file: a .msk sidecar would not follow the rename.
            const char* was = CPLGetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
            // Copied, because setting the option below may invalidate the pointer GDAL returned.
            const std::string previous = was ? was : "";
            CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
            const CPLErr made = GDALCreateDatasetMaskBand(out.get(), GMF_PER_DATASET);
            // Puts the thread's option back before the result is tested, so it is restored on
            // failure as well; null unsets it.
            CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK",
                                          was ? previous.c_str() : nullptr);
            if (made != CE_None)
                throw Error("output " + output + ": cannot add the mask band" + gdal_message());
        }
    }

    // Initialised by position, so the order here must follow the struct's declaration. With a
    // tiled DEM, the height source here is only a placeholder that each tile replaces in its own
    // copy.
    TileJob job{&rpc,
                HeightSource{dem.get(), options.height},
                grid,
                options.resampling,
                options.occlusion,
                iw,
                ih,
                bands,
                has_source_nodata != 0,
                source_nodata,
                pixel_metres,
                type,
                nodata,
                tile};

    // Tiles computed on the threads and written in order: a finished tile
    // waits in `pending` until the tiles before it are written, and whichever
    // thread finds the next one there writes it (one at a time). A thread
    // starts a tile only within kAhead tiles of the next to write, which
    // bounds the tiles held.
    const int tiles_x = (grid.columns + tile - 1) / tile, tiles_y = (grid.rows + tile - 1) / tile;
    const long total = static_cast<long>(tiles_x) * tiles_y;
    const long ahead = 4L * threads;
    SharedImage shared{image.get(), {}};
    // One slot per thread, filled by that thread on its first tile, as a transformation must not
    // be shared between threads.
    std::vector<Transform> transforms(threads);
    std::mutex order_mutex;
    std::condition_variable order_changed;
    std::map<long, std::unique_ptr<TileResult>> pending;
    std::vector<std::unique_ptr<TileResult>> spare;  // results' buffers for reuse
    // `next`, `writing`, `failure`, `pending` and `spare` are shared by the threads and changed
    // only under order_mutex.
    long next = 0;
    bool writing = false;
    std::string failure;  // the first error; the tiles after it are skipped

    // Writes the tiles that are next in order; called with the lock held.
    auto write_ready = [&](std::unique_lock<std::mutex>& lock) {
        // Loops because further tiles may have arrived while the lock was released for writing.
        // That is what lets a thread that finds `writing` set leave its tile in `pending` and go
        // on.
        while (failure.empty() && !pending.empty() && pending.begin()->first == next) {
            std::unique_ptr<TileResult> r = std::move(pending.begin()->second);
            pending.erase(pending.begin());
            // Set before unlocking: it keeps other threads out of the output file and the report
            // while tiles are still being computed and queued.
            writing = true;
            lock.unlock();
            std::string error = r->error;
            if (error.empty()) {
                // Whole blocks straight to the file (past GDAL's cache); GDAL
                // compresses them on its own threads.
                const int tx = r->i0 / tile, ty = r->j0 / tile;
                const std::size_t block =
                    static_cast<std::size_t>(tile) * tile * GDALGetDataTypeSizeBytes(type);
                bool written = true;
                // The buffer holds the bands one after another, `block` bytes each. GDALWriteBlock
                // takes whole blocks, also at the right and bottom edges, where the tile itself is
                // smaller.
                for (int b = 0; b < bands && written; ++b)
                    written = GDALWriteBlock(GDALGetRasterBand(out.get(), b + 1), tx, ty,
                                             r->blocks.data() + b * block) == CE_None;
                if (!written ||
                    (!r->mask.empty() &&
                     GDALRasterIO(GDALGetMaskBand(GDALGetRasterBand(out.get(), 1)), GF_Write, r->i0,
                                  r->j0, r->width, r->height, r->mask.data(), r->width, r->height,
                                  GDT_Byte, 0, 0) != CE_None))
                    error = "output " + output + ": writing failed" + gdal_message();
            }
            if (error.empty()) {
                // No lock is needed for these sums: one writer runs at a time, and passing on the
                // role goes through the mutex.
                report.filled += r->filled;
                report.no_height += r->no_height;
                report.footprint_no_height += r->footprint_no_height;
                report.occluded += r->occluded;
                report.cells += r->cells;
                report.exact_cells += r->exact_cells;
                report.largest_bound = std::max(report.largest_bound, r->largest_bound);
                // The callback may throw (a Python callback interrupted):
                // that stops the run like any error.
                try {
                    // Called in tile order and never by two threads at once, but from whichever
                    // thread is writing. Reading `next` unlocked is fine here, since only the
                    // writer changes it.
                    if (options.progress)
                        options.progress(static_cast<std::size_t>(next + 1), total);
                } catch (const std::exception& e) {
                    error = std::string("ortho: stopped by the progress callback: ") + e.what();
                }
            }
            lock.lock();
            writing = false;
            // A set failure ends this loop, and the notification below wakes the waiting threads
            // so that they skip their tiles.
            if (!error.empty()) failure = error;
            spare.push_back(std::move(r));
            ++next;
            order_changed.notify_all();
        }
    };

#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        // GDAL's error handlers belong to a thread, so each worker needs its own.
        QuietErrors quiet;
        const int me = omp_get_thread_num();
        TileWorkspace ws;
#pragma omp for schedule(dynamic, 1)
        for (long t = 0; t < total; ++t) {
            std::unique_ptr<TileResult> r;
            {
                std::unique_lock<std::mutex> lock(order_mutex);
                // The thread holding tile `next` always passes this test, so it never waits for
                // itself and the writing can go on.
                order_changed.wait(lock, [&] { return t < next + ahead || !failure.empty(); });
                // An OpenMP loop cannot be left early, so the remaining iterations run through
                // empty.
                if (!failure.empty()) continue;
                if (!spare.empty()) {
                    // A reused result still carries the previous tile's counts and pixels when it
                    // reaches run_tile. One with an error is never reused, as `failure` is then
                    // set.
                    r = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (!r) r = std::make_unique<TileResult>();
            // An exception leaving the parallel region would end the program. It is stored in the
            // result instead and surfaces when the tile's turn comes, so the error reported is the
            // first in tile order, not in time.
            try {
                if (!transforms[me]) transforms[me].reset(to_wgs84->Clone());
                // Tiles are numbered row by row: with 4 across, tile 6 is column 2 of row 1,
                // starting at pixel (512, 256) for a side of 256.
                const int tx = static_cast<int>(t % tiles_x), ty = static_cast<int>(t / tiles_x);
                const int i0 = tx * tile, j0 = ty * tile;
                // A DEM read tile by tile: the part around the tile's ground
                // points and their rays (none where it misses the DEM).
                std::unique_ptr<GdalDem> tile_dem;
                // A private copy, since the height source differs per tile while `job` is shared
                // by the threads.
                TileJob tile_job = job;
                if (tiled_dem) {
                    GdalDemOptions o = dem_options;
                    o.window =
                        tile_ground(job, *transforms[me], i0, j0, std::min(tile, grid.columns - i0),
                                    std::min(tile, grid.rows - j0), h_low, h_high);
                    try {
                        tile_dem = GdalDem::open(options.dem, o);
                    } catch (const Error&) {
                    }
                    // Holds a plain pointer, so tile_dem must outlive run_tile. Where the tile
                    // misses the DEM the pointer is null and the constant height is NaN.
                    tile_job.heights = HeightSource{tile_dem.get(), kNaN};
                }
                detail::run_tile(tile_job, shared, *transforms[me], i0, j0,
                                 std::min(tile, grid.columns - i0), std::min(tile, grid.rows - j0),
                                 &ws, r.get());
                if (!r->error.empty()) r->error = "image " + image_path + ": " + r->error;
                // Done here rather than in write_ready, so that the rearranging runs in parallel
                // and the single writer only writes.
                if (r->error.empty()) detail::to_blocks(job, r.get());
            } catch (const std::exception& e) {
                r->error = e.what();
            }
            std::unique_lock<std::mutex> lock(order_mutex);
            pending.emplace(t, std::move(r));
            // If another thread is writing, it looks at `pending` again after its current tile and
            // picks this one up.
            if (!writing) write_ready(lock);
        }
    }
    // Thrown only now, outside the parallel region; the temporary file goes with the unwinding.
    if (!failure.empty()) throw Error(failure);

    // Finish the file: flush and close, then check that GDAL wrote it all.
    {
        // Also clears the error state, so the type tested below can only come from the flush or
        // the close. Closing returns no usable result here, so the error state is what tells of a
        // full disk.
        QuietErrors quiet;
        GDALFlushCache(out.get());
        out.reset();
        if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
            throw Error("output " + output + ": writing failed" + gdal_message());
    }
    std::string finished = temporary;
    struct Remover cog_remover {};
    // Inactive unless a COG is written; its path is empty until then.
    cog_remover.keep = true;
    if (options.cog) {
        const std::string cog_path = detail::temporary_beside(output);
        cog_remover.path = cog_path;
        // Armed before the copy starts, so a half-written COG is deleted too.
        cog_remover.keep = false;
        QuietErrors quiet;
        Dataset source(GDALOpen(temporary.c_str(), GA_ReadOnly));
        char** opts = nullptr;
        opts = CSLSetNameValue(opts, "COMPRESS", "DEFLATE");
        opts = CSLSetNameValue(opts, "OVERVIEWS", "AUTO");
        // Small tiles suit the computation but would bloat the COG's block index, so its blocks
        // are at least 128 wide.
        opts = CSLSetNameValue(opts, "BLOCKSIZE", std::to_string(std::max(tile, 128)).c_str());
        opts = CSLSetNameValue(opts, "BIGTIFF", "IF_SAFER");
        // Averaging would invent values in the overviews; an output resampled by nearest
        // neighbour, such as class codes, keeps only values that occur.
        opts = CSLSetNameValue(opts, "RESAMPLING",
                               options.resampling == Resampling::Nearest ? "NEAREST" : "AVERAGE");
        Dataset cog(source ? GDALCreateCopy(GDALGetDriverByName("COG"), cog_path.c_str(),
                                            source.get(), FALSE, opts, nullptr, nullptr)
                           : nullptr);
        CSLDestroy(opts);
        const bool made = cog != nullptr;
        // Closed before the check, because closing can still write and fail, and before its
        // source.
        cog.reset();
        source.reset();
        if (!made || CPLGetLastErrorType() == CE_Failure)
            throw Error("output " + output + ": writing the cloud optimized GeoTIFF failed" +
                        gdal_message());
        finished = cog_path;
    }
    // Only after this succeeds are the removers told to keep the file; if it throws, both
    // temporaries are deleted.
    detail::commit(finished, output);
    cog_remover.keep = true;
    remover.keep = finished == temporary;  // the plain file is removed once the COG is in place
    return report;
}

}  // namespace vorrask

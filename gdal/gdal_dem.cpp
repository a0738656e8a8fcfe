// DEM rasters through GDAL: the band read into memory (the whole raster or a
// window around a footprint), the mapping of WGS84 longitude and latitude
// onto its grid, its nodata value and pixel convention.
#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "coords/angle_units.h"
#include "gdal/dem_vertical.h"
#include "gdal/gdal_errors.h"
#include "terrain/heights.h"
#include "vorrask/gdal_dem.hpp"
#include "vorrask/rpc_model.hpp"

namespace vorrask {

namespace {

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* t) const { OGRCoordinateTransformation::DestroyCT(t); }
};
using Transform = std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>;

// Called by unique_ptr for non-null handles only, so a failed open needs no test here.
struct DatasetCloser {
    void operator()(GDALDatasetH d) const { GDALClose(d); }
};

// Why GDAL opened nothing: a name that is not there, or a folder, said as
// such (GDAL only says that it cannot open them). Through GDAL's own stat,
// so that its virtual file systems (/vsizip/, ...) are asked too.
std::string unopened_reason(const std::string& path) {
    // Existence is tested first, then the directory flag; what is left gets GDAL's own message,
    // which is still readable after the QuietErrors around the open has ended.
    VSIStatBufL st;
    if (VSIStatExL(path.c_str(), &st, VSI_STAT_EXISTS_FLAG | VSI_STAT_NATURE_FLAG) != 0)
        return "the file does not exist";
    if (VSI_ISDIR(st.st_mode)) return "is a directory, not a raster GDAL reads";
    return "GDAL cannot read it as a raster" + detail::gdal_message();
}

}  // namespace

// The mapping between WGS84 and the cells held in memory. Ground to grid goes through to_raster
// and then inv; the way back goes through gt and then to_wgs84. Both transformations are null when
// the raster is already in WGS84 degrees, and both are set otherwise.
struct GdalDem::Impl {
    double gt[6];   // of the cells read
    double inv[4];  // inverse of gt's linear part
    // Set for rasters not in WGS84 longitude and latitude. A PROJ
    // transformation serves one thread at a time: each call takes one of
    // the pool (cloned where all are in use) and gives it back.
    Transform to_raster, to_wgs84;
    struct Pool {
        std::mutex mutex;
        std::vector<Transform> free;
    };
    // Mutable because the const lookups take transformations out and put them back; each pool's
    // mutex guards its own list.
    mutable Pool raster_pool, wgs84_pool;

    // Converts one point in place with a transformation taken from the pool. The lock is held only
    // while taking and returning it, not during the conversion, so threads do not wait for each
    // other's PROJ work. The pool grows to the largest number of simultaneous calls.
    static bool transform(const Transform& proto, Pool& pool, double* x, double* y) {
        Transform t;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            if (!pool.free.empty()) {
                t = std::move(pool.free.back());
                pool.free.pop_back();
            }
        }
        if (!t) t.reset(proto->Clone());
        if (!t) return false;
        // The transformation goes back to the pool even if this point failed, since a failed point
        // does not spoil it for the next.
        const bool ok = t->Transform(1, x, y) != 0;
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.free.push_back(std::move(t));
        return ok;
    }

    // Inverts the geotransform and subtracts half a cell, so that whole numbers are cell centres.
    // With gt = {100, 2, 0, 50, 0, -2}, inv is {0.5, 0, 0, -0.5}, and the point (101, 49) gives
    // 0.5 * 1 - 0.5 = 0 in x and -0.5 * -1 - 0.5 = 0 in y: the centre of the first cell.
    void raster_to_grid(double rx, double ry, double* x, double* y) const {
        const double dx = rx - gt[0], dy = ry - gt[3];
        *x = (inv[0] * dx + inv[1] * dy) - 0.5;
        *y = (inv[2] * dx + inv[3] * dy) - 0.5;
    }
    // The exact reverse of raster_to_grid: the half cell is added back before the geotransform is
    // applied.
    void grid_to_raster(double x, double y, double* rx, double* ry) const {
        *rx = gt[0] + (x + 0.5) * gt[1] + (y + 0.5) * gt[2];
        *ry = gt[3] + (x + 0.5) * gt[4] + (y + 0.5) * gt[5];
    }
    bool ground_to_raster(double lon, double lat, double* rx, double* ry) const {
        *rx = lon;
        *ry = lat;
        if (!to_raster) return true;
        return transform(to_raster, raster_pool, rx, ry);
    }
};

// impl_ is in place before finish() runs in the body, so the mapping is usable from there on.
GdalDem::GdalDem(int columns, int rows, std::vector<double> heights, PixelConvention convention,
                 std::string note, std::size_t out_of_range_cells, std::unique_ptr<Impl> impl)
    : Dem(columns, rows, std::move(heights), convention, std::move(note), out_of_range_cells),
      impl_(std::move(impl)) {
    finish();
}

// Defined here, where Impl is complete, because the unique_ptr member cannot destroy an incomplete
// type.
GdalDem::~GdalDem() = default;

bool GdalDem::transformed() const { return impl_->to_raster != nullptr; }

// False means the point has no grid position. A true result may still lie outside the grid, as no
// range is checked here.
bool GdalDem::to_grid(double lon, double lat, double* x, double* y) const {
    double rx, ry;
    if (!impl_->ground_to_raster(lon, lat, &rx, &ry)) return false;
    impl_->raster_to_grid(rx, ry, x, y);
    return std::isfinite(*x) && std::isfinite(*y);
}

bool GdalDem::to_ground(double x, double y, double* lon, double* lat) const {
    impl_->grid_to_raster(x, y, lon, lat);
    if (impl_->to_wgs84 && !Impl::transform(impl_->to_wgs84, impl_->wgs84_pool, lon, lat))
        return false;
    return std::isfinite(*lon) && std::isfinite(*lat);
}

// Opens the raster, sets up the mapping, picks the cells, reads them, and only then makes the
// heights ellipsoidal. The order matters: the window needs the mapping, and the vertical
// conversion needs nodata already turned into NaN and the geotransform of the cells read.
std::unique_ptr<GdalDem> GdalDem::open(const std::string& path, const GdalDemOptions& options) {
    GDALAllRegister();
    std::unique_ptr<void, DatasetCloser> ds;
    {
        detail::QuietErrors quiet;
        ds.reset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    }
    if (!ds) throw Error("DEM " + path + ": " + unopened_reason(path));
    const int bands = GDALGetRasterCount(ds.get());
    if (options.band < 1 || options.band > bands)
        throw Error("DEM " + path + ": band " + std::to_string(options.band) + " requested, the raster has " +
                    std::to_string(bands));
    GDALRasterBandH band = GDALGetRasterBand(ds.get(), options.band);
    const int width = GDALGetRasterXSize(ds.get()), height = GDALGetRasterYSize(ds.get());

    auto impl = std::make_unique<Impl>();
    double gt[6];
    if (GDALGetGeoTransform(ds.get(), gt) != CE_None)
        throw Error("DEM " + path + ": the raster has no geotransform (no georeferencing)");
    const double det = gt[1] * gt[5] - gt[2] * gt[4];
    // A zero determinant has no inverse; the second test also refuses NaN and values so small that
    // their reciprocal overflows.
    if (!(det != 0) || !std::isfinite(1.0 / det))
        throw Error("DEM " + path + ": the geotransform is degenerate");

    // The mapping: WGS84 longitude/latitude directly, or through PROJ.
    OGRSpatialReferenceH srs_handle = GDALGetSpatialRef(ds.get());
    const OGRSpatialReference* srs = OGRSpatialReference::FromHandle(srs_handle);
    std::string mapping_note;
    if (srs) {
        // The vertical part is removed from a copy, so that the mapping moves positions only. The
        // full reference goes to make_ellipsoidal further down.
        OGRSpatialReference horizontal(*srs);
        horizontal.StripVertical();
        horizontal.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // Same datum alone is not enough: a geographic raster in other angular units, gradians for
        // instance, still needs a transformation.
        const bool direct = horizontal.IsGeographic() && horizontal.IsSameGeogCS(&wgs84) &&
                            std::fabs(horizontal.GetAngularUnits() - detail::kDegToRad) < 1e-15;
        if (!direct) {
            {
                detail::QuietErrors quiet;
                impl->to_raster.reset(OGRCreateCoordinateTransformation(&wgs84, &horizontal));
                impl->to_wgs84.reset(OGRCreateCoordinateTransformation(&horizontal, &wgs84));
            }
            if (!impl->to_raster || !impl->to_wgs84)
                throw Error("DEM " + path + ": no transformation between WGS84 and the raster's reference" +
                            detail::gdal_message());
        }
    } else {
        mapping_note = "; no spatial reference: taken as WGS84 longitude and latitude";
    }

    // The cells to read: all, or those around the window.
    int x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (options.has_window) {
        // Holds the whole raster's geotransform for now, because ground_to_raster and
        // raster_to_grid are needed to place the window; the window's own replaces it after
        // reading.
        for (int k = 0; k < 6; ++k) impl->gt[k] = gt[k];
        impl->inv[0] = gt[5] / det;
        impl->inv[1] = -gt[2] / det;
        impl->inv[2] = -gt[4] / det;
        impl->inv[3] = gt[1] / det;
        const GeoExtent& w = options.window;
        double c0 = INFINITY, c1 = -INFINITY, r0 = INFINITY, r1 = -INFINITY;
        constexpr int kEdge = 16;
        // Walks the window's four edges, 17 points each, instead of its corners alone: in a
        // projected raster a parallel or meridian is curved and may reach furthest between two
        // corners.
        for (int k = 0; k <= kEdge; ++k)
            for (int side = 0; side < 4; ++side) {
                const double s = static_cast<double>(k) / kEdge;
                const double lon = side < 2 ? w.min_lon + (w.max_lon - w.min_lon) * s
                                            : (side == 2 ? w.min_lon : w.max_lon);
                const double lat = side < 2 ? (side == 0 ? w.min_lat : w.max_lat)
                                            : w.min_lat + (w.max_lat - w.min_lat) * s;
                double rx, ry, gx, gy;
                // A point outside the projection's domain is left out; the remaining points still
                // give a box.
                if (!impl->ground_to_raster(lon, lat, &rx, &ry)) continue;
                impl->raster_to_grid(rx, ry, &gx, &gy);
                c0 = std::min(c0, gx);
                c1 = std::max(c1, gx);
                r0 = std::min(r0, gy);
                r1 = std::max(r1, gy);
            }
        constexpr double kMargin = 3;  // cells
        // The limits start inverted, so this catches the case in which no point mapped.
        if (!(c0 <= c1 && r0 <= r1))
            throw Error("DEM " + path + ": the window does not map onto the raster");
        // The margin keeps neighbours for interpolation at the window's edge. Columns 10.4 to 20.2
        // give x0 = floor(7.4) = 7 and x1 = ceil(23.2) + 1 = 25; x1 is exclusive, so 24 is the
        // last column read.
        x0 = static_cast<int>(std::max(0.0, std::floor(c0 - kMargin)));
        y0 = static_cast<int>(std::max(0.0, std::floor(r0 - kMargin)));
        x1 = static_cast<int>(std::min<double>(width, std::ceil(c1 + kMargin) + 1));
        y1 = static_cast<int>(std::min<double>(height, std::ceil(r1 + kMargin) + 1));
        // After clipping to the raster, an empty range means that the window lies wholly beside
        // it.
        if (x0 >= x1 || y0 >= y1) {
            char box[160];
            std::snprintf(box, sizeof(box), "longitude %.6f to %.6f, latitude %.6f to %.6f", w.min_lon,
                          w.max_lon, w.min_lat, w.max_lat);
            throw Error("DEM " + path + ": does not cover " + std::string(box));
        }
    }
    const int columns = x1 - x0, rows = y1 - y0;
    std::vector<double> z(static_cast<std::size_t>(columns) * rows);
    if (GDALRasterIO(band, GF_Read, x0, y0, columns, rows, z.data(), columns, rows, GDT_Float64, 0,
                     0) != CE_None)
        throw Error("DEM " + path + ": reading band " + std::to_string(options.band) + " failed" +
                    detail::gdal_message());
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
    // NaN never equals itself, so a NaN nodata value needs its own test. From here on NaN is the
    // only mark of a cell without height.
    for (double& v : z)
        if (has_nodata && (v == nodata || (std::isnan(nodata) && std::isnan(v)))) v = NAN;
    // Before the vertical conversion, which would take fill values as heights.
    const std::size_t out_of_range = detail::drop_out_of_range(&z);

    // The window's own geotransform.
    impl->gt[0] = gt[0] + x0 * gt[1] + y0 * gt[2];
    // Only the origin moves with the window; the linear part is unchanged, so its inverse is too.
    // With x0 = 7, gt[0] = 100, gt[1] = 2 and no rotation, the new origin is 114.
    impl->gt[1] = gt[1];
    impl->gt[2] = gt[2];
    impl->gt[3] = gt[3] + x0 * gt[4] + y0 * gt[5];
    impl->gt[4] = gt[4];
    impl->gt[5] = gt[5];
    impl->inv[0] = gt[5] / det;
    impl->inv[1] = -gt[2] / det;
    impl->inv[2] = -gt[4] / det;
    impl->inv[3] = gt[1] / det;

    // A missing item or any other value counts as Area. Only the convention is recorded; the
    // geotransform is not shifted here.
    const char* area_or_point = GDALGetMetadataItem(ds.get(), "AREA_OR_POINT", nullptr);
    const PixelConvention convention = area_or_point && EQUAL(area_or_point, "Point")
                                           ? PixelConvention::Point
                                           : PixelConvention::Area;
    // Takes the window's geotransform, since z starts at the window's first cell, and must run
    // before z is moved into the DEM.
    const std::string note = detail::make_ellipsoidal(srs, impl->gt, columns, rows, &z, options);
    return std::unique_ptr<GdalDem>(
        new GdalDem(columns, rows, std::move(z), convention, note + mapping_note, out_of_range,
                    std::move(impl)));
}

}  // namespace vorrask

/*
 * Estimates how much of a raster lies under a box from its georeferencing alone, without reading
 * pixels. Points along the box's four sides go through the coordinate transformation and then the
 * inverse geotransform; the rectangle bounding them, clipped to the raster, gives the area. The
 * dataset is opened and closed within the call.
 */
#include "gdal/ortho_dem.h"

#include <gdal.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gdal/gdal_errors.h"

namespace vorrask::detail {

double dem_cells_under(const std::string& path, const GeoExtent& box) {
    QuietErrors quiet;
    GDALDatasetH ds =
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    double gt[6];
    double cells = -1;
    if (ds && GDALGetGeoTransform(ds, gt) == CE_None) {
        // Zero means the geotransform cannot be inverted; the loop then takes no points and the
        // result stays -1.
        const double det = gt[1] * gt[5] - gt[2] * gt[4];
        const OGRSpatialReference* srs = OGRSpatialReference::FromHandle(GDALGetSpatialRef(ds));
        std::unique_ptr<OGRCoordinateTransformation> to_raster;
        if (srs) {
            OGRSpatialReference horizontal(*srs), wgs84;
            horizontal.StripVertical();
            // Keeps longitude or easting first on both sides; EPSG:4326 would otherwise expect
            // latitude first.
            horizontal.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            wgs84.importFromEPSG(4326);
            wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            to_raster.reset(OGRCreateCoordinateTransformation(&wgs84, &horizontal));
        }
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        constexpr int kEdge = 16;
        // Without a reference, the box is taken as already in the raster's coordinates.
        for (int k = 0; k <= kEdge && det != 0 && (to_raster || !srs); ++k)
            for (int side = 0; side < 4; ++side) {
                const double f = static_cast<double>(k) / kEdge;
                double x = side < 2 ? box.min_lon + (box.max_lon - box.min_lon) * f
                                    : (side == 2 ? box.min_lon : box.max_lon);
                double y = side < 2 ? (side == 0 ? box.min_lat : box.max_lat)
                                    : box.min_lat + (box.max_lat - box.min_lat) * f;
                if (to_raster && !to_raster->Transform(1, &x, &y)) continue;
                const double dx = x - gt[0], dy = y - gt[3];
                const double c = (gt[5] * dx - gt[2] * dy) / det,
                             r = (-gt[4] * dx + gt[1] * dy) / det;
                x0 = std::min(x0, c), x1 = std::max(x1, c), y0 = std::min(y0, r),
                y1 = std::max(y1, r);
            }
        // Fails while the bounds are still infinite, when no point could be mapped.
        if (x0 <= x1 && y0 <= y1) {
            const double w = std::min<double>(GDALGetRasterXSize(ds), x1) - std::max(0.0, x0);
            const double h = std::min<double>(GDALGetRasterYSize(ds), y1) - std::max(0.0, y0);
            // With 100 columns, x0 = 120 and x1 = 150 give w = -20, hence 0; unclamped, two
            // negative sides would multiply to a positive area.
            cells = std::max(0.0, w) * std::max(0.0, h);
        }
    }
    if (ds) GDALClose(ds);
    return cells;
}

}  // namespace vorrask::detail

// A tile's projection, interpolated between grid nodes where the checks
// allow it, against the exact projection of every pixel: within 1e-3 px
// everywhere, whichever way each cell went.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <ogr_spatialref.h>

#include "gdal/ortho_tile.h"
#include "rfm/vorrask.h"
#include "vorrask/batch.hpp"
#include "vorrask/terrain.hpp"

namespace {

// Compares the projection that tile_geometry interpolates between grid nodes with one worked out
// here for each pixel. Both sides get the same RPC, the same transformation from UTM and the same
// synthetic DEM or constant height, so a difference comes from the interpolation. Fine grids must
// be mostly interpolated and a coarse one must fall back on exact cells; the errors in image
// position and height are bounded in both.
struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* t) const {
        OGRCoordinateTransformation::DestroyCT(t);
    }
};

std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> utm49_to_wgs84() {
    OGRSpatialReference utm, wgs84;
    utm.importFromEPSG(32649);
    wgs84.importFromEPSG(4326);
    // EPSG:4326 itself puts latitude first. The traditional order makes the transformation take
    // easting, northing and give longitude, latitude, as the arrays in the test expect.
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>(
        OGRCreateCoordinateTransformation(&utm, &wgs84));
}

// Hills of a few hundred metres on 30 m (0.0003 degree) cells.
std::unique_ptr<vorrask::GridDem> hills(const _rpc_2& r) {
    // The DEM spans 0.2 degrees about the RPC's ground offset: 0.2 / 0.0003 is cut to 666 cells a
    // side.
    const double cell = 0.0003, lon0 = r.LONG_OFF - 0.1, lat1 = r.LAT_OFF + 0.1;
    const int n = static_cast<int>(0.2 / cell);
    std::vector<double> z(static_cast<std::size_t>(n) * n);
    // The last term repeats about every 9 columns (2 pi / 0.7), which adds short relief that a
    // coarse cell cannot follow linearly.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            z[static_cast<std::size_t>(j) * n + i] =
                830 + 300 * std::sin(i * cell * 40) * std::cos(j * cell * 35) +
                60 * std::sin(i * 0.7 + j * 0.4);
    const double gt[6] = {lon0, cell, 0, lat1, 0, -cell};
    return std::make_unique<vorrask::GridDem>(n, n, std::move(z), gt);
}

TEST(OrthoTile, InterpolatedProjectionStaysWithinTheToleranceOfTheExactOne) {
    _rpc_2 rpc{};
    ASSERT_EQ(
        CLASS_RFM().ReadRPCParameters(VORRASK_SOURCE_DIR "/examples/sample_block/image0.rpc", &rpc),
        1);
    rpc.CS0 = 12.5, rpc.CL0 = -7.25, rpc.CSS = 2e-4,
    rpc.CLS = -1e-4;  // a correction is applied too
    const auto dem = hills(rpc);
    auto to_wgs84 = utm49_to_wgs84();
    ASSERT_TRUE(to_wgs84);
    struct Case {
        const char* name;
        double res;  // metres
        bool with_dem;
        bool mostly_interpolated;
    };
    const Case cases[] = {
        {"1 m on hills", 1, true, true},
        {"1 m at a constant height", 1, false, true},
        {"40 m on hills: cells too large for the tolerance", 40, true, false},
    };
    // Near the image's centre (zone 49, the sample block's area).
    const double east = 311000, north = 3790000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vorrask::detail::OutputGrid grid{east, north, c.res, 1000, 1000};
        vorrask::detail::HeightSource heights{c.with_dem ? dem.get() : nullptr, 900};
        vorrask::detail::TileGeometry g;
        const int i0 = 37, j0 = 11, w = 200, h = 150;  // not a multiple of the cell size
        vorrask::detail::tile_geometry(rpc, heights, grid, *to_wgs84, i0, j0, w, h, true, &g);
        // Checks which way the cells went. Without this, a tile projected exactly throughout would
        // meet the error bounds and prove nothing about interpolation.
        if (c.mostly_interpolated)
            EXPECT_LT(g.exact_cells, g.cells / 10);
        else
            EXPECT_GT(g.exact_cells, 0u);

        // Every pixel exactly: its ground point, its DEM height, its projection.
        const std::size_t n = static_cast<std::size_t>(w) * h;
        std::vector<double> lon(n), lat(n), z(n), s(n), l(n);
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < w; ++k) {
                // Pixel (k, r) of the tile is (i0 + k, j0 + r) of the output grid, so the first
                // one lies at x(37), y(11).
                lon[r * w + k] = grid.x(i0 + k);
                lat[r * w + k] = grid.y(j0 + r);
            }
        // The arrays are converted in place: they hold UTM metres before this call and degrees
        // after it, which the DEM lookup and the projection need.
        to_wgs84->Transform(n, lon.data(), lat.data());
        for (std::size_t p = 0; p < n; ++p) z[p] = c.with_dem ? dem->height(lon[p], lat[p]).h : 900;
        vorrask::project(rpc, n, lon.data(), lat.data(), z.data(), s.data(), l.data());
        double worst = 0, worst_h = 0;
        for (std::size_t p = 0; p < n; ++p) {
            // std::max keeps its first argument when the second is NaN, so a NaN reference would
            // leave worst unchanged and go unnoticed.
            ASSERT_FALSE(std::isnan(s[p]));
            worst = std::max(worst, std::hypot(g.sample[p] - s[p], g.line[p] - l[p]));
            worst_h = std::max(worst_h, std::fabs(g.h[p] - z[p]));
        }
        EXPECT_LE(worst, vorrask::detail::kInterpolationTolerance);
        EXPECT_LE(worst_h, 1e-3);
        // The bound that the tile reports for itself has to hold as well as the error measured
        // here.
        EXPECT_LE(g.largest_bound, vorrask::detail::kInterpolationTolerance);
    }
}

}  // namespace

#else
#include <gtest/gtest.h>
TEST(OrthoTile, NeedsGdal) { GTEST_SKIP() << "built without the GDAL component"; }
#endif

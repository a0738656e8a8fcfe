// vorrask locate --dem: "lon lat h" per line in input order, nan where a ray
// has no answer, the count on standard error, the heights' handling said.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL && VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/gdal_terrain.h"
#include "fixtures/realistic_rpc.h"
#include "fixtures/terrain_scenes.h"
#include "tool_process.h"
#include "vorrask/terrain.hpp"

namespace {

using fixtures::Terrain;

TEST(LocateToolOnDem, WritesTheFirstCrossingPerLine) {
    tooltest::Scratch dir;
    const fixtures::TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Hole));
    ASSERT_TRUE(fixtures::write_geotiff(dir.path("dem.tif"), scene.columns, scene.rows, scene.heights,
                                        scene.geotransform));
    const _rpc_2 rpc = fixtures::forward_view();
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(dir.path("image.rpc").c_str(), rpc), 1);
    double hs, hl;  // the hole's centre in the image
    CLASS_RFM().BackProjectionRMF(rpc, &hs, &hl, 108.95, 34.25, 420);
    std::ostringstream input;
    input.precision(17);
    const std::vector<std::array<double, 2>> points = {{1000, 1200}, {hs, hl}, {8000, 7000}, {5000, 2500}};
    for (const auto& p : points) input << p[0] << " " << p[1] << "\n";
    const tooltest::Result r = dir.run("locate image.rpc --dem dem.tif", input.str());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("heights taken as given"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 4 image points have no point on the DEM"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 on nodata"), std::string::npos) << r.err;

    const vorrask::GridDem dem(scene.columns, scene.rows, scene.heights, scene.geotransform);
    std::istringstream out(r.out);
    for (const auto& p : points) {
        std::string a, b, c;
        ASSERT_TRUE(out >> a >> b >> c) << r.out;
        const vorrask::LocatedPoint want = vorrask::locate_on_dem(rpc, dem, p[0], p[1]);
        if (want.status != vorrask::LocateStatus::Located) {
            EXPECT_EQ(a + b + c, "nannannan");
            continue;
        }
        // The command reads a window of the DEM: the same surface, other rounding.
        EXPECT_NEAR(std::stod(a), want.lon, 1e-10);
        EXPECT_NEAR(std::stod(b), want.lat, 1e-10);
        EXPECT_NEAR(std::stod(c), want.h, 1e-5);
    }

    // A constant geoid offset is said and added.
    const tooltest::Result shifted =
        dir.run("locate image.rpc --dem dem.tif --geoid-offset -30", "5000 5000\n");
    ASSERT_EQ(shifted.status, 0) << shifted.err;
    EXPECT_NE(shifted.err.find("constant geoid offset of -30.000 m"), std::string::npos) << shifted.err;
}

// Fill values of 3e38 (not the raster's nodata value) are no heights: the
// command says how many cells held them, and rays over them get nan.
TEST(LocateToolOnDem, SaysHowManyCellsHeldNoTerrainHeight) {
    tooltest::Scratch dir;
    fixtures::TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Plane));
    for (int j = 150; j < 160; ++j)
        for (int i = 170; i < 175; ++i) scene.heights[static_cast<std::size_t>(j) * scene.columns + i] = 3e38f;
    ASSERT_TRUE(fixtures::write_geotiff(dir.path("dem.tif"), scene.columns, scene.rows, scene.heights,
                                        scene.geotransform));
    const _rpc_2 rpc = fixtures::forward_view();
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(dir.path("image.rpc").c_str(), rpc), 1);
    const double* g = scene.geotransform;
    const double lon = g[0] + 172.5 * g[1], lat = g[3] + 155 * g[5];
    double s, l;
    CLASS_RFM().BackProjectionRMF(rpc, &s, &l, lon, lat, fixtures::plane_height(lon, lat));
    std::ostringstream input;
    input.precision(17);
    input << s << " " << l << "\n5000 5000\n";
    const tooltest::Result r = dir.run("locate image.rpc --dem dem.tif", input.str());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("50 cells hold values outside -12000 to 12000 m"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 on nodata"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "nan nan nan");
}

// Terrain above the RPC's height range: located on the model extrapolated
// there, written, and counted on standard error as such.
TEST(LocateToolOnDem, CountsPointsOutsideTheHeightRange) {
    tooltest::Scratch dir;
    fixtures::TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Hills));
    for (double& z : scene.heights) z += 1000;  // 1160 .. 1560 m, the range is 0 .. 1000 m
    ASSERT_TRUE(fixtures::write_geotiff(dir.path("dem.tif"), scene.columns, scene.rows, scene.heights,
                                        scene.geotransform));
    const _rpc_2 rpc = fixtures::forward_view();
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(dir.path("image.rpc").c_str(), rpc), 1);
    const tooltest::Result r = dir.run("locate image.rpc --dem dem.tif", "5000 5000\n2000 7000\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 of 2 image points are located outside the RPC's height range (0.0 to 1000.0 m)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("no point on the DEM"), std::string::npos) << r.err;
    std::istringstream out(r.out);
    double lon, lat, h;
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(out >> lon >> lat >> h) << r.out;
        EXPECT_GT(h, 1100);
    }
}

TEST(LocateToolOnDem, RefusesWhatItCannotUse) {
    tooltest::Scratch dir;
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(dir.path("image.rpc").c_str(), fixtures::forward_view()), 1);
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"locate image.rpc --dem missing.tif", "missing.tif"},
        {"locate image.rpc --dem .", "DEM ."},
        {"locate image.rpc --geoid-offset 3", "--geoid-offset"},
        {"project image.rpc --dem dem.tif", "--dem"},
    };
    for (const auto& c : cases) {
        const tooltest::Result r = dir.run(c.args, "5000 5000\n");
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(LocateToolOnDem, NeedsTheCommandAndGdal) { GTEST_SKIP() << "built without the vorrask command or the GDAL component"; }
#endif

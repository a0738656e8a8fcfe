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

// Runs the command on files written to a scratch directory, then computes each expected point
// in-process with locate_on_dem on the same scene and compares the output line by line.
TEST(LocateToolOnDem, WritesTheFirstCrossingPerLine) {
    tooltest::Scratch dir;
    // The rounded scene feeds both the GeoTIFF and the in-memory DEM below, so the expected points
    // rest on the same heights that were written.
    const fixtures::TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Hole));
    ASSERT_TRUE(fixtures::write_geotiff(dir.path("dem.tif"), scene.columns, scene.rows, scene.heights,
                                        scene.geotransform));
    const _rpc_2 rpc = fixtures::forward_view();
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(dir.path("image.rpc").c_str(), rpc), 1);
    double hs, hl;  // the hole's centre in the image
    CLASS_RFM().BackProjectionRMF(rpc, &hs, &hl, 108.95, 34.25, 420);
    std::ostringstream input;
    // 17 significant digits carry a double through text unchanged; the default 6 would move hs and
    // hl, and the command would locate other image points than the loop below.
    input.precision(17);
    // The second point looks into the hole, which gives the 1 of 4 and the 1 on nodata expected in
    // the messages.
    const std::vector<std::array<double, 2>> points = {{1000, 1200}, {hs, hl}, {8000, 7000}, {5000, 2500}};
    for (const auto& p : points) input << p[0] << " " << p[1] << "\n";
    const tooltest::Result r = dir.run("locate image.rpc --dem dem.tif", input.str());
    // A ray without an answer is not a failure of the run: the status stays 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("heights taken as given"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 4 image points have no point on the DEM"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 on nodata"), std::string::npos) << r.err;

    const vorrask::GridDem dem(scene.columns, scene.rows, scene.heights, scene.geotransform);
    std::istringstream out(r.out);
    for (const auto& p : points) {
        // Read as text, since extracting a double from a stream does not accept nan.
        std::string a, b, c;
        ASSERT_TRUE(out >> a >> b >> c) << r.out;
        const vorrask::LocatedPoint want = vorrask::locate_on_dem(rpc, dem, p[0], p[1]);
        if (want.status != vorrask::LocateStatus::Located) {
            EXPECT_EQ(a + b + c, "nannannan");
            continue;
        }
        // The command reads a window of the DEM: the same surface, other rounding.
        EXPECT_NEAR(std::stod(a), want.lon, 1e-10);
        // 1e-10 degrees of latitude is about 1e-5 m on the ground, in line with the height
        // tolerance below.
        EXPECT_NEAR(std::stod(b), want.lat, 1e-10);
        EXPECT_NEAR(std::stod(c), want.h, 1e-5);
    }

    // A constant geoid offset is said and added.
    const tooltest::Result shifted =
        dir.run("locate image.rpc --dem dem.tif --geoid-offset -30", "5000 5000\n");
    ASSERT_EQ(shifted.status, 0) << shifted.err;
    EXPECT_NE(shifted.err.find("constant geoid offset of -30.000 m"), std::string::npos) << shifted.err;
}

// The record is valid and a point is given on input in each case, so the arguments alone cause the
// refusal.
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
        // A refused run leaves standard output empty, so no partial result can be mistaken for an
        // answer.
        EXPECT_EQ(r.out, "") << c.args;
    }
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(LocateToolOnDem, NeedsTheCommandAndGdal) { GTEST_SKIP() << "built without the vorrask command or the GDAL component"; }
#endif

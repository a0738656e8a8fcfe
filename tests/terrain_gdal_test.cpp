// DEMs read through GDAL, and locating beside GDAL's RPC transformer on the
// same DEM (RPC_DEM).
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/gdal_terrain.h"
#include "fixtures/realistic_rpc.h"
#include "fixtures/terrain_scenes.h"
#include "vorrask/gdal_dem.hpp"
#include "vorrask/rpc_model.hpp"
#include "vorrask/terrain.hpp"
#include "vorrask/threads.hpp"

namespace {

using fixtures::Terrain;
using fixtures::TerrainScene;
using vorrask::LocateStatus;

class TerrainGdal : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorrask-terrain-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string write(const TerrainScene& s, const char* name, const char* srs = "EPSG:4326",
                      const char* area_or_point = nullptr) {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(fixtures::write_geotiff(path, s.columns, s.rows, s.heights, s.geotransform, srs,
                                            -32768, area_or_point));
        return path;
    }
    std::string dir_;
};

// A geographic GeoTIFF gives the heights of the in-memory grid of the same
// values, and the same located points, bit for bit; its nodata cells have
// no heights.
TEST_F(TerrainGdal, GeographicRasterIsTheGridItHolds) {
    const TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Hole));
    const auto dem = vorrask::GdalDem::open(write(scene, "hole.tif"));
    const vorrask::GridDem grid(scene.columns, scene.rows, scene.heights, scene.geotransform);
    EXPECT_FALSE(dem->transformed());
    EXPECT_EQ(dem->convention(), vorrask::PixelConvention::Area);
    EXPECT_NE(dem->heights_note().find("as given"), std::string::npos) << dem->heights_note();
    EXPECT_EQ(dem->height(108.95, 34.25).status, vorrask::DemStatus::NoData);
    const _rpc_2 rpc = fixtures::oblique_view();
    int located = 0;
    for (double s = 100; s < 10000; s += 700)
        for (double l = 100; l < 10000; l += 700) {
            const vorrask::LocatedPoint a = vorrask::locate_on_dem(rpc, *dem, s, l);
            const vorrask::LocatedPoint b = vorrask::locate_on_dem(rpc, grid, s, l);
            ASSERT_EQ(a.status, b.status);
            if (a.status != LocateStatus::Located) continue;
            ++located;
            EXPECT_EQ(a.lon, b.lon);
            EXPECT_EQ(a.lat, b.lat);
            EXPECT_EQ(a.h, b.h);
        }
    EXPECT_GT(located, 150);
}

// A window reads the cells around a footprint only; heights are unchanged.
TEST_F(TerrainGdal, WindowReadsThePartAroundTheFootprint) {
    const TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Hills));
    const std::string path = write(scene, "hills.tif");
    vorrask::GdalDemOptions options;
    options.has_window = true;
    options.window = {108.93, 108.97, 34.23, 34.27};
    const auto part = vorrask::GdalDem::open(path, options);
    EXPECT_LT(part->columns(), 100);
    EXPECT_LT(part->rows(), 100);
    for (double lon = 108.931; lon < 108.97; lon += 0.0037)
        EXPECT_NEAR(part->height(lon, 34.251).h, fixtures::scene_bilinear(scene, lon, 34.251), 1e-9);
    options.window = {10, 11, 50, 51};
    EXPECT_THROW(vorrask::GdalDem::open(path, options), vorrask::Error);
}

// AREA_OR_POINT=Point: samples at the centres, no heights beyond them.
TEST_F(TerrainGdal, PixelIsPointHasNoOuterHalfCells) {
    const TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Plane));
    const auto point = vorrask::GdalDem::open(write(scene, "point.tif", "EPSG:4326", "Point"));
    const auto area = vorrask::GdalDem::open(write(scene, "area.tif", "EPSG:4326", "Area"));
    EXPECT_EQ(point->convention(), vorrask::PixelConvention::Point);
    const double lon = scene.geotransform[0] + 0.2 * scene.geotransform[1];  // in the first half cell
    EXPECT_EQ(point->height(lon, 34.25).status, vorrask::DemStatus::OffDem);
    EXPECT_EQ(area->height(lon, 34.25).status, vorrask::DemStatus::Ok);
}

// A UTM DEM: heights at ground points are those of the bilinear surface in
// the UTM grid, and located points are on it.
TEST_F(TerrainGdal, ProjectedRasterThroughProj) {
    OGRSpatialReference wgs84, utm;
    wgs84.importFromEPSG(4326);
    utm.importFromEPSG(32649);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformation* to_utm = OGRCreateCoordinateTransformation(&wgs84, &utm);
    OGRCoordinateTransformation* to_geo = OGRCreateCoordinateTransformation(&utm, &wgs84);
    ASSERT_TRUE(to_utm && to_geo);
    // 50 m cells over the footprint, heights of a plane in easting/northing.
    double e0 = 108.86, n0 = 34.33;
    to_utm->Transform(1, &e0, &n0);
    TerrainScene s;
    s.columns = 340;
    s.rows = 300;
    const double gt[6] = {std::floor(e0), 50, 0, std::floor(n0), 0, -50};
    for (int k = 0; k < 6; ++k) s.geotransform[k] = gt[k];
    auto plane = [&](double e, double n) { return 400 + 0.3 * (e - gt[0]) / 50 + 0.2 * (n - gt[3]) / 50; };
    for (int j = 0; j < s.rows; ++j)
        for (int i = 0; i < s.columns; ++i)
            s.heights.push_back(static_cast<float>(plane(gt[0] + (i + 0.5) * 50, gt[3] - (j + 0.5) * 50)));
    const auto dem = vorrask::GdalDem::open(write(s, "utm.tif", "EPSG:32649"));
    EXPECT_TRUE(dem->transformed());
    const _rpc_2 rpc = fixtures::forward_view();
    for (double smp = 500; smp < 10000; smp += 1500)
        for (double line = 500; line < 10000; line += 1500) {
            const vorrask::LocatedPoint p = vorrask::locate_on_dem(rpc, *dem, smp, line);
            ASSERT_EQ(p.status, LocateStatus::Located);
            double e = p.lon, n = p.lat;
            to_utm->Transform(1, &e, &n);
            EXPECT_NEAR(p.h, plane(e, n), 2e-3);  // Float32 values of a plane
            double s2, l2;
            CLASS_RFM().BackProjectionRMF(rpc, &s2, &l2, p.lon, p.lat, p.h);
            EXPECT_LE(std::hypot(s2 - smp, l2 - line), 1e-6);
        }
    // On several threads (each with its own PROJ transformation), point for
    // point the same.
    std::vector<double> smp, line;
    for (double a = 300; a < 9800; a += 190)
        for (double b = 300; b < 9800; b += 950) smp.push_back(a), line.push_back(b);
    const std::size_t n = smp.size();
    std::vector<double> lon(n), lat(n), h(n);
    vorrask::set_thread_count(4);
    vorrask::locate_on_dem(rpc, *dem, n, smp.data(), line.data(), lon.data(), lat.data(), h.data());
    vorrask::set_thread_count(0);
    for (std::size_t k = 0; k < n; ++k) {
        const vorrask::LocatedPoint p = vorrask::locate_on_dem(rpc, *dem, smp[k], line[k]);
        ASSERT_EQ(lon[k], p.lon);
        ASSERT_EQ(lat[k], p.lat);
        ASSERT_EQ(h[k], p.h);
    }
    OGRCoordinateTransformation::DestroyCT(to_utm);
    OGRCoordinateTransformation::DestroyCT(to_geo);
}

// Heights above the EGM96 geoid become ellipsoidal through PROJ where it has
// the grid; a constant offset replaces the conversion.
TEST_F(TerrainGdal, GeoidHeightsMadeEllipsoidal) {
    const TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(Terrain::Plane));
    const std::string path = write(scene, "egm96.tif", "EPSG:4326+5773");
    OGRSpatialReference geoid, ellipsoid;
    geoid.SetFromUserInput("EPSG:4326+5773");
    ellipsoid.importFromEPSG(4979);
    geoid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    ellipsoid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationOptions strict;
    strict.SetBallparkAllowed(false);
    OGRCoordinateTransformation* t = OGRCreateCoordinateTransformation(&geoid, &ellipsoid, strict);
    double x = 108.9502, y = 34.2502, z = 0;
    if (!t || !t->Transform(1, &x, &y, &z)) GTEST_SKIP() << "PROJ has no EGM96 grid here";
    OGRCoordinateTransformation::DestroyCT(t);
    const double undulation = z;  // about -30 m here

    const auto dem = vorrask::GdalDem::open(path);
    EXPECT_NE(dem->heights_note().find("converted"), std::string::npos) << dem->heights_note();
    const double h = fixtures::scene_bilinear(scene, 108.9502, 34.2502);
    EXPECT_NEAR(dem->height(108.9502, 34.2502).h, h + undulation, 0.01);

    vorrask::GdalDemOptions options;
    options.has_geoid_offset = true;
    options.geoid_offset = -31.5;
    const auto offset = vorrask::GdalDem::open(path, options);
    EXPECT_NE(offset->heights_note().find("-31.500"), std::string::npos) << offset->heights_note();
    EXPECT_NEAR(offset->height(108.9502, 34.2502).h, h - 31.5, 1e-9);
}

TEST_F(TerrainGdal, UnreadableFilesNamed) {
    for (const std::string& path : {dir_ + "/missing.tif", dir_}) {
        try {
            vorrask::GdalDem::open(path);
            ADD_FAILURE() << path;
        } catch (const vorrask::Error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// Beside GDAL's RPC_DEM transformer at 1e-6 px: where GDAL's answer is the
// first crossing (no terrain above the ray from it up), both agree; where
// they differ, GDAL's point is hidden behind the terrain.
TEST_F(TerrainGdal, AgreesWithGdalWhereGdalSeesTheSameCrossing) {
    struct Case {
        Terrain terrain;
        _rpc_2 rpc;
    } cases[] = {{Terrain::Hills, fixtures::forward_view()},
                 {Terrain::Ridge, fixtures::oblique_view()},
                 {Terrain::Wall, fixtures::diagonal_view()}};
    for (const Case& c : cases) {
        const TerrainScene scene = fixtures::as_float32(fixtures::terrain_scene(c.terrain));
        SCOPED_TRACE(scene.name);
        const std::string path = write(scene, "gdal.tif");
        const vorrask::GridDem dem(scene.columns, scene.rows, scene.heights, scene.geotransform);
        const _rpc_2& rpc = c.rpc;
        const fixtures::GdalRpcDem gdal(rpc, path, 1e-6);
        ASSERT_NE(gdal.t, nullptr);
        int agree = 0, hidden = 0, lost = 0;
        for (double s = 1000; s <= 9000; s += 40)
            for (double l = 2000; l <= 8000; l += 3000) {
                double glon, glat;
                const vorrask::LocatedPoint p = vorrask::locate_on_dem(rpc, dem, s, l);
                ASSERT_EQ(p.status, LocateStatus::Located);
                if (!gdal.locate(s, l, &glon, &glat)) {
                    ++lost;
                    continue;
                }
                const double gz = fixtures::scene_bilinear(scene, glon, glat);
                // Is GDAL's point the first crossing? Terrain above the ray from it up?
                bool visible = true;
                for (double h = gz + 0.5; h <= 1000 && visible; h += 1) {
                    double lon, lat;
                    CLASS_RFM().SingleRayIntersectionRMF(rpc, s, l, &lon, &lat, h);
                    visible = !(fixtures::scene_bilinear(scene, lon, lat) > h);
                }
                if (visible) {
                    ++agree;
                    EXPECT_NEAR(p.lon, glon, 1e-8) << s << " " << l;
                    EXPECT_NEAR(p.lat, glat, 1e-8) << s << " " << l;
                    EXPECT_NEAR(p.h, gz, 1e-3) << s << " " << l;
                } else {
                    ++hidden;
                    EXPECT_LT(gz, p.h);  // GDAL found a crossing lower down the ray
                }
            }
        EXPECT_GT(agree, 250);
        std::printf("%s: %d points agree with GDAL, GDAL's is hidden for %d, GDAL lost %d\n",
                    scene.name.c_str(), agree, hidden, lost);
    }
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(TerrainGdal, NeedsTheGdalComponent) { GTEST_SKIP() << "built without the GDAL component"; }
#endif

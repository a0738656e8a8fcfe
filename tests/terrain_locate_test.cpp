// Locating on synthetic DEMs: every located point reprojects onto its image
// point, lies on the bilinear surface, and is the first crossing of its ray
// (no terrain above the ray between it and the top of the height range).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "fixtures/terrain_scenes.h"
#include "rfm/vorrask.h"
#include "terrain/ray.h"
#include "vorrask/threads.hpp"
#include "vorrask/rpc_model.hpp"
#include "vorrask/terrain.hpp"

namespace {

using fixtures::Terrain;
using fixtures::TerrainScene;
using vorrask::LocateStatus;

vorrask::GridDem make_dem(const TerrainScene& s,
                          vorrask::PixelConvention c = vorrask::PixelConvention::Area) {
    return vorrask::GridDem(s.columns, s.rows, s.heights, s.geotransform, c);
}

struct ImagePoint {
    double sample, line;
};

std::vector<ImagePoint> image_grid(double s0, double s1, int ns, double l0, double l1, int nl) {
    std::vector<ImagePoint> points;
    for (int j = 0; j < nl; ++j)
        for (int i = 0; i < ns; ++i)
            points.push_back({s0 + (s1 - s0) * i / (ns - 1), l0 + (l1 - l0) * j / (nl - 1)});
    return points;
}

// The ray of an image point at height h, through the legacy interface.
void ray_at(const _rpc_2& rpc, const ImagePoint& p, double h, double* lon, double* lat) {
    CLASS_RFM().SingleRayIntersectionRMF(rpc, p.sample, p.line, lon, lat, h);
}

// The highest amount by which the terrain rises above the ray between
// heights from and to (sampled every metre).
double terrain_above_ray(const _rpc_2& rpc, const TerrainScene& scene, const ImagePoint& p,
                         double from, double to) {
    double worst = -std::numeric_limits<double>::infinity();
    for (double h = from; h <= to; h += 1.0) {
        double lon, lat;
        ray_at(rpc, p, h, &lon, &lat);
        const double z = fixtures::scene_bilinear(scene, lon, lat);
        if (!std::isnan(z)) worst = std::max(worst, z - h);
    }
    return worst;
}

struct SceneCase {
    Terrain terrain;
    bool oblique;
};

// Checks every located point of the scene and returns how many rays meet the
// terrain again below the located point (rays through a ridge).
int check_scene(const _rpc_2& rpc, const TerrainScene& scene, const std::vector<ImagePoint>& points) {
    const vorrask::GridDem dem = make_dem(scene);
    const double h_top = rpc.HEIGHT_OFF + rpc.HEIGHT_SCALE;
    int hidden_crossings = 0;
    for (const ImagePoint& p : points) {
        SCOPED_TRACE(testing::Message() << scene.name << " at sample " << p.sample << " line " << p.line);
        const vorrask::LocatedPoint r = vorrask::locate_on_dem(rpc, dem, p.sample, p.line);
        if (scene.nodata_box[0] < scene.nodata_box[1] && r.status == LocateStatus::OnNoData) {
            EXPECT_TRUE(std::isnan(r.lon) && std::isnan(r.lat) && std::isnan(r.h));
            continue;
        }
        EXPECT_EQ(r.status, LocateStatus::Located) << vorrask::status_name(r.status);
        if (r.status != LocateStatus::Located) continue;
        double s, l;
        CLASS_RFM().BackProjectionRMF(rpc, &s, &l, r.lon, r.lat, r.h);
        EXPECT_LE(std::hypot(s - p.sample, l - p.line), 1e-6);
        const double z = scene.name == "plane" ? fixtures::plane_height(r.lon, r.lat)
                                               : fixtures::scene_bilinear(scene, r.lon, r.lat);
        EXPECT_NEAR(r.h, z, 1e-3);
        EXPECT_LE(terrain_above_ray(rpc, scene, p, r.h + 1e-3, h_top), 1e-3);
        // Below the located point: does the ray come out and go in again?
        bool out = false;
        for (double h = r.h - 1; h >= rpc.HEIGHT_OFF - rpc.HEIGHT_SCALE; h -= 1) {
            double lon, lat;
            ray_at(rpc, p, h, &lon, &lat);
            const double zz = fixtures::scene_bilinear(scene, lon, lat);
            if (std::isnan(zz)) break;
            if (zz < h) out = true;
            if (out && zz > h) {
                ++hidden_crossings;
                break;
            }
        }
    }
    return hidden_crossings;
}

TEST(LocateOnDem, FirstCrossingOnEveryScene) {
    const SceneCase cases[] = {
        {Terrain::Plane, false}, {Terrain::Hills, false}, {Terrain::Ridge, false},
        {Terrain::Plane, true},  {Terrain::Hills, true},  {Terrain::Ridge, true},
    };
    for (const SceneCase& c : cases) {
        const _rpc_2 rpc = c.oblique ? fixtures::oblique_view() : fixtures::forward_view();
        SCOPED_TRACE(c.oblique ? "oblique view" : "forward view");
        const TerrainScene scene = fixtures::terrain_scene(c.terrain);
        check_scene(rpc, scene, image_grid(300, 9700, 15, 300, 9700, 15));
    }
}

// Across the ridge, seen obliquely, many rays pass through it and meet the
// ground behind it again: the first crossing is on the near face.
TEST(LocateOnDem, RidgeHidesTheGroundBehindIt) {
    const _rpc_2 rpc = fixtures::oblique_view();
    const TerrainScene scene = fixtures::terrain_scene(Terrain::Ridge);
    double s_crest, l_crest;
    CLASS_RFM().BackProjectionRMF(rpc, &s_crest, &l_crest, fixtures::kRidgeLon, 34.25, 800);
    const int hidden =
        check_scene(rpc, scene, image_grid(s_crest - 1500, s_crest + 1500, 241, 2000, 8000, 3));
    EXPECT_GT(hidden, 20);
}

// Hills under the ground domain of any record: cells of a 250th of its
// scales, heights within its height range.
TerrainScene hills_under(const _rpc_2& rpc) {
    TerrainScene s;
    s.name = "hills";
    s.columns = 550;
    s.rows = 550;
    const double dlon = 2.2 * std::fabs(rpc.LONG_SCALE) / s.columns;
    const double dlat = 2.2 * std::fabs(rpc.LAT_SCALE) / s.rows;
    const double gt[6] = {rpc.LONG_OFF - 1.1 * std::fabs(rpc.LONG_SCALE), dlon, 0,
                          rpc.LAT_OFF + 1.1 * std::fabs(rpc.LAT_SCALE), 0, -dlat};
    for (int k = 0; k < 6; ++k) s.geotransform[k] = gt[k];
    const double hs = std::fabs(rpc.HEIGHT_SCALE);
    for (int j = 0; j < s.rows; ++j)
        for (int i = 0; i < s.columns; ++i)
            s.heights.push_back(rpc.HEIGHT_OFF + hs * (0.3 * std::sin(i * 0.05) * std::cos(j * 0.04) +
                                                       0.1 * std::sin((i + j) * 0.3)));
    return s;
}

std::vector<ImagePoint> over_image(const _rpc_2& rpc) {
    const double s = std::fabs(rpc.SAMP_SCALE), l = std::fabs(rpc.LINE_SCALE);
    return image_grid(rpc.SAMP_OFF - 0.9 * s, rpc.SAMP_OFF + 0.9 * s, 9, rpc.LINE_OFF - 0.9 * l,
                      rpc.LINE_OFF + 0.9 * l, 9);
}

// Vendor records (where the samples are), a corrected record, and a record
// whose rays bend too much for the march's cubic track near the image's
// edges (its denominators move with height), which the march follows with
// exact points instead.
TEST(LocateOnDem, VendorRecordsCorrectionsAndBentRays) {
    struct Case {
        const char* name;
        _rpc_2 rpc;
        bool cubic_track;
    };
    std::vector<Case> cases;
    for (const char* file : {"geoeye_paris_rpc.txt", "ikonos_montevideo_rpc.txt",
                             "worldview3_rome.RPB", "orbview_rpc.txt"}) {
        const std::string path = fixtures::rpc_sample(file);
        if (!path.empty()) cases.push_back({file, vorrask::read_rpc(path).rpc, true});
    }
    cases.push_back({"corrected", fixtures::with_correction(fixtures::backward_view(), 2), true});
    _rpc_2 bent = fixtures::oblique_view();
    bent.SAMP_DEN_COEFF[5] = 0.3;  // L * H
    bent.LINE_DEN_COEFF[6] = 0.3;  // P * H
    cases.push_back({"bent", bent, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerrainScene scene = hills_under(c.rpc);
        const vorrask::GridDem dem = make_dem(scene);
        vorrask::detail::Ray ray(c.rpc, dem, c.rpc.SAMP_OFF + 0.9 * c.rpc.SAMP_SCALE,
                                 c.rpc.LINE_OFF + 0.9 * c.rpc.LINE_SCALE);
        EXPECT_EQ(ray.fit_track(c.rpc.HEIGHT_OFF - std::fabs(c.rpc.HEIGHT_SCALE),
                                c.rpc.HEIGHT_OFF + std::fabs(c.rpc.HEIGHT_SCALE)),
                  c.cubic_track);
        check_scene(c.rpc, scene, over_image(c.rpc));
    }
}

// A diagonal wall one cell wide, crossed at right angles: many rays clip
// its crest inside a patch, between two steps of the march (both ends of
// the step above the terrain); the first crossing is on its near face all
// the same.
TEST(LocateOnDem, ThinWallClippedBetweenSteps) {
    const _rpc_2 rpc = fixtures::diagonal_view();
    const TerrainScene scene = fixtures::terrain_scene(Terrain::Wall);
    // Image points along a line across the wall's middle.
    std::vector<ImagePoint> points;
    const double lon0 = scene.geotransform[0], lat0 = scene.geotransform[3], cell = scene.geotransform[1];
    for (int k = 0; k < 400; ++k) {
        // Ground points near the wall (column - row = 20 around column 180).
        const double u = -8 + 16.0 * k / 399;  // cells across the wall
        const double i = 180 + 0.5 + u / 2, j = 160 + 0.5 - u / 2;
        double s, l;
        CLASS_RFM().BackProjectionRMF(rpc, &s, &l, lon0 + i * cell, lat0 - j * cell, 400);
        points.push_back({s, l});
    }
    check_scene(rpc, scene, points);
}

TEST(LocateOnDem, NoAnswerOverTheHole) {
    const _rpc_2 rpc = fixtures::forward_view();
    const TerrainScene scene = fixtures::terrain_scene(Terrain::Hole);
    const vorrask::GridDem dem = make_dem(scene);
    // The hole's centre seen in the image, at the height of the hills there.
    double s, l;
    CLASS_RFM().BackProjectionRMF(rpc, &s, &l, 108.95, 34.25, 420);
    const vorrask::LocatedPoint r = vorrask::locate_on_dem(rpc, dem, s, l);
    EXPECT_EQ(r.status, LocateStatus::OnNoData);
    EXPECT_TRUE(std::isnan(r.lon) && std::isnan(r.lat) && std::isnan(r.h));
    // Around it, points are located and checked as on the other scenes.
    check_scene(rpc, scene, image_grid(300, 9700, 15, 300, 9700, 15));
}

TEST(LocateOnDem, StatusesAtTheLimits) {
    const _rpc_2 rpc = fixtures::forward_view();
    const TerrainScene hills = fixtures::terrain_scene(Terrain::Hills);
    const vorrask::GridDem dem = make_dem(hills);
    // A DEM far away from the footprint.
    double gt_far[6];
    for (int k = 0; k < 6; ++k) gt_far[k] = hills.geotransform[k];
    gt_far[0] += 5;
    const vorrask::GridDem far(hills.columns, hills.rows, hills.heights, gt_far);
    // Terrain above and below the RPC's height range (0 .. 1000 m).
    auto shifted = [&](double dz) {
        std::vector<double> z = hills.heights;
        for (double& v : z) v += dz;
        return vorrask::GridDem(hills.columns, hills.rows, z, hills.geotransform);
    };
    const vorrask::GridDem high = shifted(2000), low = shifted(-2000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        const vorrask::Dem* dem;
        double sample, line;
        LocateStatus status;
    } cases[] = {
        {"inside", &dem, 5000, 5000, LocateStatus::Located},
        {"DEM elsewhere", &far, 5000, 5000, LocateStatus::OffDem},
        {"far outside the image", &dem, 5000, 400000, LocateStatus::OffDem},
        {"terrain above the range", &high, 5000, 5000, LocateStatus::NoCrossing},
        {"terrain below the range", &low, 5000, 5000, LocateStatus::NoCrossing},
        {"NaN sample", &dem, nan, 5000, LocateStatus::NoCrossing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vorrask::LocatedPoint r = vorrask::locate_on_dem(rpc, *c.dem, c.sample, c.line);
        EXPECT_EQ(r.status, c.status) << vorrask::status_name(r.status);
        EXPECT_EQ(std::isfinite(r.h), c.status == LocateStatus::Located);
    }
}

// The arrays (on several threads) give the single-point results, bit for bit.
TEST(LocateOnDem, ArraysMatchSinglePoints) {
    const _rpc_2 rpc = fixtures::oblique_view();
    const TerrainScene scene = fixtures::terrain_scene(Terrain::Hole);
    const vorrask::GridDem dem = make_dem(scene);
    const std::vector<ImagePoint> points = image_grid(-6000, 16000, 30, -6000, 16000, 30);
    std::vector<double> s, l;
    for (const ImagePoint& p : points) {
        s.push_back(p.sample);
        l.push_back(p.line);
    }
    const std::size_t n = points.size();
    std::vector<double> lon(n), lat(n), h(n);
    std::vector<LocateStatus> status(n);
    vorrask::set_thread_count(4);
    vorrask::locate_on_dem(rpc, dem, n, s.data(), l.data(), lon.data(), lat.data(), h.data(),
                           status.data());
    vorrask::set_thread_count(0);
    int kinds[4] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const vorrask::LocatedPoint r = vorrask::locate_on_dem(rpc, dem, s[k], l[k]);
        ASSERT_EQ(status[k], r.status);
        ++kinds[static_cast<int>(r.status)];
        if (r.status != LocateStatus::Located) continue;
        EXPECT_EQ(lon[k], r.lon);
        EXPECT_EQ(lat[k], r.lat);
        EXPECT_EQ(h[k], r.h);
    }
    EXPECT_GT(kinds[static_cast<int>(LocateStatus::Located)], 0);
    EXPECT_GT(kinds[static_cast<int>(LocateStatus::OffDem)], 0);
    EXPECT_GT(kinds[static_cast<int>(LocateStatus::OnNoData)], 0);
    // An empty batch needs no arrays; a missing one is refused.
    vorrask::locate_on_dem(rpc, dem, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_THROW(vorrask::locate_on_dem(rpc, dem, 1, s.data(), l.data(), lon.data(), nullptr,
                                        h.data()),
                 vorrask::Error);
}

// Heights between cell centres are bilinear; the outer half cells repeat
// the edge cells where values cover their cells, and have no heights where
// they are samples at the centres.
TEST(GridDem, BilinearBetweenCentresAndEdgeRules) {
    // 3 x 2 cells of 1 degree from (10, 50) down to (13, 48).
    const double gt[6] = {10, 1, 0, 50, 0, -1};
    const std::vector<double> z = {0, 10, 20, 100, 110, -9999};
    const vorrask::GridDem area(3, 2, z, gt, vorrask::PixelConvention::Area, -9999);
    const vorrask::GridDem point(3, 2, z, gt, vorrask::PixelConvention::Point, -9999);
    struct Case {
        double lon, lat;
        vorrask::DemStatus area, point;
        double h;
    } cases[] = {
        {10.5, 49.5, vorrask::DemStatus::Ok, vorrask::DemStatus::Ok, 0},      // centre of cell 0
        {11.0, 49.0, vorrask::DemStatus::Ok, vorrask::DemStatus::Ok, 55},     // between four centres
        {10.75, 49.25, vorrask::DemStatus::Ok, vorrask::DemStatus::Ok, 27.5}, // 0.25 / 0.25 weights
        {10.2, 49.5, vorrask::DemStatus::Ok, vorrask::DemStatus::OffDem, 0},  // outer half cell
        {10.2, 48.1, vorrask::DemStatus::Ok, vorrask::DemStatus::OffDem, 100},
        {9.9, 49.5, vorrask::DemStatus::OffDem, vorrask::DemStatus::OffDem, 0},
        {12.0, 49.0, vorrask::DemStatus::NoData, vorrask::DemStatus::NoData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lon << " " << c.lat);
        const vorrask::DemHeight a = area.height(c.lon, c.lat), p = point.height(c.lon, c.lat);
        EXPECT_EQ(a.status, c.area);
        EXPECT_EQ(p.status, c.point);
        if (c.area == vorrask::DemStatus::Ok) {
            EXPECT_NEAR(a.h, c.h, 1e-9);
        }
        if (c.point == vorrask::DemStatus::Ok) {
            EXPECT_NEAR(p.h, c.h, 1e-9);
        }
    }
    const vorrask::GeoExtent ea = area.extent(), ep = point.extent();
    EXPECT_NEAR(ea.min_lon, 10, 1e-12);
    EXPECT_NEAR(ea.max_lon, 13, 1e-12);
    EXPECT_NEAR(ep.min_lon, 10.5, 1e-12);
    EXPECT_NEAR(ep.max_lat, 49.5, 1e-12);
}

TEST(GridDem, RefusesInconsistentGrids) {
    const double gt[6] = {10, 1, 0, 50, 0, -1};
    const double nan_gt[6] = {10, std::nan(""), 0, 50, 0, -1};
    EXPECT_THROW(vorrask::GridDem(3, 2, std::vector<double>(5), gt), vorrask::Error);
    EXPECT_THROW(vorrask::GridDem(0, 2, {}, gt), vorrask::Error);
    EXPECT_THROW(vorrask::GridDem(1, 1, {1.0}, gt, vorrask::PixelConvention::Point), vorrask::Error);
    EXPECT_THROW(vorrask::GridDem(3, 2, std::vector<double>(6), nan_gt), vorrask::Error);
    const double degenerate[6] = {10, 1, 2, 50, 0.5, 1};
    EXPECT_THROW(vorrask::GridDem(3, 2, std::vector<double>(6), degenerate), vorrask::Error);
}

}  // namespace

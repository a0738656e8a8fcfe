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

// Checks every located point of the scene (above the ray from it up to the
// top of the terrain, no terrain; outside the RPC's height box, the status
// that says so) and returns how many rays meet the terrain again below the
// located point (rays through a ridge).
int check_scene(const _rpc_2& rpc, const TerrainScene& scene, const std::vector<ImagePoint>& points) {
    const vorrask::GridDem dem = make_dem(scene);
    const double box_top = rpc.HEIGHT_OFF + rpc.HEIGHT_SCALE, box_bottom = rpc.HEIGHT_OFF - rpc.HEIGHT_SCALE;
    double h_top = box_top;
    for (double z : scene.heights)
        if (z + 1 > h_top) h_top = z + 1;  // false for NaN
    int hidden_crossings = 0;
    for (const ImagePoint& p : points) {
        SCOPED_TRACE(testing::Message() << scene.name << " at sample " << p.sample << " line " << p.line);
        const vorrask::LocatedPoint r = vorrask::locate_on_dem(rpc, dem, p.sample, p.line);
        if (scene.nodata_box[0] < scene.nodata_box[1] && r.status == LocateStatus::OnNoData) {
            EXPECT_TRUE(std::isnan(r.lon) && std::isnan(r.lat) && std::isnan(r.h));
            continue;
        }
        const bool in_box = r.h >= box_bottom && r.h <= box_top;
        EXPECT_EQ(r.status, in_box ? LocateStatus::Located : LocateStatus::Extrapolated)
            << vorrask::status_name(r.status) << " at " << r.h;
        if (r.status != LocateStatus::Located && r.status != LocateStatus::Extrapolated) continue;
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

// Narrow ridges across the view of an image 22 degrees off nadir, their
// crests 200 m above the top of its height box: rays that pass through a
// crest above the box and come out below its top meet the crest's near
// face, located on the model extrapolated above the box.
TEST(LocateOnDem, RidgesRisingAboveTheHeightBox) {
    const _rpc_2 rpc =
        vorrask::read_rpc(std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block/image0.rpc").rpc;
    const double box_top = rpc.HEIGHT_OFF + rpc.HEIGHT_SCALE;
    // 300 x 300 cells of 1e-4 degrees (about 9 m x 11 m); ridges running
    // east-west (the view looks north), 300 m apart.
    TerrainScene scene;
    scene.name = "ridges";
    scene.columns = scene.rows = 300;
    const double cell = 1e-4;
    const double gt[6] = {rpc.LONG_OFF - 150 * cell, cell, 0, rpc.LAT_OFF + 150 * cell, 0, -cell};
    for (int k = 0; k < 6; ++k) scene.geotransform[k] = gt[k];
    for (int j = 0; j < scene.rows; ++j)
        for (int i = 0; i < scene.columns; ++i) {
            const double c = 0.5 + 0.5 * std::cos(2 * M_PI * j * 11.0 / 300);
            scene.heights.push_back(800 + (box_top + 200 - 800) * std::pow(c, 30) + 20 * std::sin(i * 0.05));
        }
    std::vector<ImagePoint> points;
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 20; ++b) {
            ImagePoint p;
            CLASS_RFM().BackProjectionRMF(rpc, &p.sample, &p.line, gt[0] + (20 + a * 13.1) * cell,
                                          gt[3] - (20 + b * 13.1) * cell, 1000);
            points.push_back(p);
        }
    check_scene(rpc, scene, points);
    const vorrask::GridDem dem = make_dem(scene);
    int above_box = 0;
    for (const ImagePoint& p : points)
        above_box += vorrask::locate_on_dem(rpc, dem, p.sample, p.line).status == LocateStatus::Extrapolated;
    EXPECT_GT(above_box, 20);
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
    // Terrain above and below the RPC's height range (0 .. 1000 m): found
    // on the model extrapolated there, and said so.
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
        {"terrain above the range", &high, 5000, 5000, LocateStatus::Extrapolated},
        {"terrain below the range", &low, 5000, 5000, LocateStatus::Extrapolated},
        {"NaN sample", &dem, nan, 5000, LocateStatus::NoCrossing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vorrask::LocatedPoint r = vorrask::locate_on_dem(rpc, *c.dem, c.sample, c.line);
        EXPECT_EQ(r.status, c.status) << vorrask::status_name(r.status);
        const bool found = c.status == LocateStatus::Located || c.status == LocateStatus::Extrapolated;
        EXPECT_EQ(std::isfinite(r.h), found);
        if (!found) continue;
        EXPECT_NEAR(r.h, c.dem->height(r.lon, r.lat).h, 1e-6);
        double s, l;
        CLASS_RFM().BackProjectionRMF(rpc, &s, &l, r.lon, r.lat, r.h);
        EXPECT_LE(std::hypot(s - c.sample, l - c.line), 1e-6);
    }
}

// Where the march starts: above the terrain under the ray's own track (the
// cells within a cell of it), so that higher cells a few cells away, and
// rays beside the grid, do not decide a ray's fate.
TEST(LocateOnDem, StartsAboveTheTerrainUnderItsOwnTrack) {
    // Flat 100 m over 100 x 100 cells of 0.0005 degrees. The oblique view's
    // rays run some 22 cells west (and 4 north) per 1000 m up: a ray that
    // meets the ground 3.5 cells from the west edge leaves the grid 160 m
    // above it.
    const double gt[6] = {108.93, 0.0005, 0, 34.275, 0, -0.0005};
    const std::vector<double> flat(100 * 100, 100.0);
    std::vector<double> tower = flat;
    tower[52 * 100 + 3] = 900;  // 4 cells south of the ground point below
    const vorrask::GridDem plain(100, 100, flat, gt), towered(100, 100, tower, gt);
    fixtures::View up;
    up.line_per_height = up.samp_per_height = 0;
    const _rpc_2 vertical = fixtures::realistic_rpc(up), oblique = fixtures::oblique_view();
    auto cell_lon = [&](double x) { return gt[0] + (x + 0.5) * gt[1]; };
    const double lat = gt[3] + 48.5 * gt[5];  // row 48
    const struct Case {
        const char* name;
        const _rpc_2* rpc;
        const vorrask::Dem* dem;
        double x;  // grid column of the ground point at 100 m
        LocateStatus status;
    } cases[] = {
        {"vertical, 1.6 cells west of the edge", &vertical, &plain, -2.1, LocateStatus::OffDem},
        {"vertical, 1.9 cells west of the edge", &vertical, &plain, -2.4, LocateStatus::OffDem},
        {"vertical, 0.3 cells west of the edge", &vertical, &plain, -0.8, LocateStatus::OffDem},
        {"vertical, in the outer half cell", &vertical, &plain, -0.3, LocateStatus::Located},
        {"oblique, near the west edge", &oblique, &plain, 3.0, LocateStatus::Located},
        {"oblique, near the edge, a tower 4 cells away", &oblique, &towered, 3.0, LocateStatus::Located},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double s, l;
        CLASS_RFM().BackProjectionRMF(*c.rpc, &s, &l, cell_lon(c.x), lat, 100);
        const vorrask::LocatedPoint p = vorrask::locate_on_dem(*c.rpc, *c.dem, s, l);
        EXPECT_EQ(p.status, c.status) << vorrask::status_name(p.status);
        if (c.status != LocateStatus::Located) continue;
        EXPECT_NEAR(p.h, 100, 1e-6);
        EXPECT_NEAR(p.lon, cell_lon(c.x), 1e-9);
        EXPECT_NEAR(p.lat, lat, 1e-9);
    }
}

// A wall along the east edge of a grid (the last column 600 m above the
// flat ground), seen from the west 60 degrees off nadir: rays that meet its
// flank, or its top in the outer half cell, a fraction of a cell inside the
// edge are located there, also where the march's chord ends on the edge and
// the exact ray passes just beyond it; on grids rotated 20 degrees alike.
TEST(LocateOnDem, VisibleCrossingsNearTheGridsEdge) {
    fixtures::View west;
    west.line_per_height = 0;
    west.samp_per_height = 0.156;  // tan 60 degrees: 1.73 m west per metre up
    const _rpc_2 rpc = fixtures::realistic_rpc(west);
    const int columns = 60, rows = 40;
    std::vector<double> z(columns * rows, 100.0);
    for (int j = 0; j < rows; ++j) z[j * columns + columns - 1] = 700;
    const struct Case {
        const char* name;
        vorrask::PixelConvention convention;
        double degrees;
    } cases[] = {
        {"pixel-is-point", vorrask::PixelConvention::Point, 0},
        {"pixel-is-point, rotated", vorrask::PixelConvention::Point, 20},
        {"pixel-is-area", vorrask::PixelConvention::Area, 0},
        {"pixel-is-area, rotated", vorrask::PixelConvention::Area, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double a = c.degrees * M_PI / 180, cell = 0.0005;
        const double gt[6] = {108.93, cell * std::cos(a), -cell * std::sin(a),
                              34.27,  -cell * std::sin(a), -cell * std::cos(a)};
        const vorrask::GridDem dem(columns, rows, z, gt, c.convention);
        // Ground points on the flank (x from 58 to 59) and, where values
        // cover their cells, on the top out to the edge (x = 59.5).
        const double x_end = c.convention == vorrask::PixelConvention::Area ? 59.5 : 59;
        for (int k = 0; k < 1000; ++k) {
            const double x = 58 + (x_end - 58) * (k % 250 + 0.5) / 250, y = 5 + (k / 250) * 9.3;
            const double h = x < 59 ? 100 + 600 * (x - 58) : 700;
            const double lon = gt[0] + (x + 0.5) * gt[1] + (y + 0.5) * gt[2];
            const double lat = gt[3] + (x + 0.5) * gt[4] + (y + 0.5) * gt[5];
            double s, l;
            CLASS_RFM().BackProjectionRMF(rpc, &s, &l, lon, lat, h);
            const vorrask::LocatedPoint p = vorrask::locate_on_dem(rpc, dem, s, l);
            SCOPED_TRACE(testing::Message() << "ground point at grid x " << x << ", y " << y);
            EXPECT_EQ(p.status, LocateStatus::Located) << vorrask::status_name(p.status);
            if (p.status != LocateStatus::Located) continue;
            EXPECT_NEAR(p.h, h, 1e-6);
            EXPECT_NEAR(p.lon, lon, 1e-10);
            EXPECT_NEAR(p.lat, lat, 1e-10);
        }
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

// Values no terrain has (fill values of a float raster without a nodata
// tag, infinities) are no data and counted; the range's own ends are heights.
TEST(GridDem, ValuesBeyondAnyTerrainAreNoData) {
    const double gt[6] = {10, 1, 0, 50, 0, -1};
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        bool height;
    } cases[] = {{3e38, false},     {-3e38, false},  {inf, false},   {-inf, false},
                 {12000.5, false},  {-12000.5, false}, {12000, true}, {-12000, true},
                 {8848, true},      {-430, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // 2 x 2 cells of the value beside 2 x 2 of 100 m.
        const std::vector<double> z = {c.value, c.value, 100, 100, c.value, c.value, 100, 100};
        const vorrask::GridDem dem(4, 2, z, gt);
        EXPECT_EQ(dem.out_of_range_cells(), c.height ? 0u : 4u);
        const vorrask::DemHeight h = dem.height(11, 49);  // between the value's four cells
        EXPECT_EQ(h.status, c.height ? vorrask::DemStatus::Ok : vorrask::DemStatus::NoData);
        if (c.height) {
            EXPECT_EQ(h.h, c.value);
        }
        EXPECT_EQ(dem.height(13, 49).h, 100);
    }
    // NaN is no data already, not a value out of range.
    EXPECT_EQ(vorrask::GridDem(2, 1, {std::nan(""), 1}, gt).out_of_range_cells(), 0u);
}

// Rays aimed at spikes of 3e38 m in the hills: no point lands on a spike's
// flank; the rays that cross its cells have no answer, the others are on
// the hills.
TEST(LocateOnDem, SpikesOfFillValuesHaveNoHeight) {
    const _rpc_2 rpc = fixtures::oblique_view();
    TerrainScene scene = fixtures::terrain_scene(Terrain::Hills);
    const TerrainScene hills = scene;
    const int spikes[][2] = {{100, 100}, {180, 160}, {250, 200}};
    for (const auto& c : spikes)
        scene.heights[static_cast<std::size_t>(c[1]) * scene.columns + c[0]] = 3e38f;
    const vorrask::GridDem dem = make_dem(scene);
    EXPECT_EQ(dem.out_of_range_cells(), 3u);
    int refused = 0;
    for (const auto& c : spikes)
        for (double d = -1.5; d <= 1.5; d += 0.25) {  // across the spike's cell, in cells
            const double* g = scene.geotransform;
            const double lon = g[0] + (c[0] + 0.5 + d) * g[1], lat = g[3] + (c[1] + 0.5 + d / 3) * g[5];
            double s, l;
            CLASS_RFM().BackProjectionRMF(rpc, &s, &l, lon, lat,
                                          fixtures::scene_bilinear(hills, lon, lat));
            const vorrask::LocatedPoint p = vorrask::locate_on_dem(rpc, dem, s, l);
            SCOPED_TRACE(testing::Message() << "spike " << c[0] << " " << c[1] << " at " << d);
            if (p.status == LocateStatus::OnNoData) {
                ++refused;
                continue;
            }
            ASSERT_EQ(p.status, LocateStatus::Located) << vorrask::status_name(p.status);
            EXPECT_NEAR(p.h, fixtures::scene_bilinear(hills, p.lon, p.lat), 1e-6);
        }
    EXPECT_GT(refused, 6);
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

// The matching component's parts on small cases with answers known in
// closed form: footprint overlap, tracks from pair matches, the cap per
// cell, the 8-bit scaling of a window; the whole matching with nodata and
// with a DEM on synthetic views; the points as a block read back from its
// file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "vorrask/config.hpp"

#if VORRASK_HAVE_MATCH
#include "fixtures/gdal_image.h"
#include "fixtures/textured_scene.h"
#include "match/features.h"
#include "match/footprint.h"
#include "match/tracks.h"
#include "scratch_files.h"
#include "vorrask/block.hpp"
#include "vorrask/match.hpp"
#endif

namespace {

#if VORRASK_HAVE_MATCH

using namespace vorrask::match;

std::vector<LonLat> square(double lon, double lat, double side) {
    return {{lon, lat}, {lon + side, lat}, {lon + side, lat + side}, {lon, lat + side}};
}

TEST(MatchFootprint, SharedAreaOfSquaresAndPairs) {
    EXPECT_NEAR(shared_area(square(0, 0, 1), square(0.5, 0.25, 1)), 0.5 * 0.75, 1e-12);
    EXPECT_NEAR(shared_area(square(0, 0, 1), square(0.2, 0.2, 0.3)), 0.09, 1e-12);
    EXPECT_EQ(shared_area(square(0, 0, 1), square(1.5, 0, 1)), 0.0);
    // The hull of a shuffled square with inner points is the square.
    const std::vector<LonLat> hull = convex_hull({{1, 1}, {0, 0}, {0.5, 0.5}, {1, 0}, {0, 1}, {0.2, 0.7}});
    ASSERT_EQ(hull.size(), 4u);
    EXPECT_NEAR(shared_area(hull, square(0, 0, 1)), 1.0, 1e-12);
    const std::vector<std::pair<int, int>> pairs =
        overlapping_pairs({square(0, 0, 1), square(5, 5, 1), square(0.9, 0.9, 1)});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], std::make_pair(0, 2));
}

TEST(MatchFootprint, PairsOfManyFootprintsAreThoseEveryPairClipsTo) {
    // Squares and diamonds strewn over a plane, in no order of longitude;
    // some only touch at an edge or a corner (no shared area), some have
    // boxes that meet where the shapes do not.
    std::vector<std::vector<LonLat>> f;
    for (int k = 0; k < 300; ++k) {
        const double lon = (k * 37 % 101) * 0.5, lat = (k * 53 % 89) * 0.5, side = 1.0 + (k % 3) * 0.5;
        if (k % 4 == 3)
            f.push_back({{lon, lat - side}, {lon + side, lat}, {lon, lat + side}, {lon - side, lat}});
        else
            f.push_back(square(lon, lat, side));
    }
    f.push_back({});  // an image whose footprint could not be located
    std::vector<std::pair<int, int>> every;
    for (int i = 0; i < static_cast<int>(f.size()); ++i)
        for (int j = i + 1; j < static_cast<int>(f.size()); ++j)
            if (shared_area(f[i], f[j]) > 0) every.push_back({i, j});
    ASSERT_GT(every.size(), 100u);
    EXPECT_EQ(overlapping_pairs(f), every);
}

TEST(MatchFootprint, ViewsOfOneSceneOverlapAndAMovedOneDoesNot) {
    const fixtures::SceneImage a = fixtures::scene_view(0, 300, 300, 0, 0);
    fixtures::SceneImage b = fixtures::scene_view(1, 300, 300, 0, 0);
    const auto fa = footprint(a.delivered, a.width, a.height, nullptr);
    EXPECT_GT(shared_area(fa, footprint(b.delivered, b.width, b.height, nullptr)), 0);
    b.delivered.LONG_OFF += 0.02;  // about 1.8 km east: far beyond 300 pixels
    EXPECT_EQ(shared_area(fa, footprint(b.delivered, b.width, b.height, nullptr)), 0);
}

Features features_at(const std::vector<std::pair<float, float>>& xy) {
    Features f;
    for (const auto& [x, y] : xy) {
        f.x.push_back(x);
        f.y.push_back(y);
        f.response.push_back(static_cast<float>(f.x.size()));  // later ones stronger
    }
    f.descriptors.resize(f.size() * kDescriptorSize);
    return f;
}

TEST(MatchTracks, JoinSplitAndMerge) {
    // Image 1 holds two far positions of one track (a contradiction: image 1
    // leaves it) and two close ones of another (one feature found twice).
    const std::vector<Features> f = {
        features_at({{10, 10}, {100, 100}}),
        features_at({{20, 20}, {60, 60}, {110, 110}, {110.5f, 110.4f}}),
        features_at({{30, 30}, {120, 120}}),
    };
    const std::vector<FeatureLink> m01 = {{0, 0}, {1, 2}};
    const std::vector<FeatureLink> m02 = {{0, 0}, {1, 1}};
    const std::vector<FeatureLink> m12 = {{1, 0}, {3, 1}};
    const std::vector<Track> t = build_tracks(f, {{0, 1, &m01}, {0, 2, &m02}, {1, 2, &m12}});
    ASSERT_EQ(t.size(), 2u);
    // Track of (10, 10): image 1 had (20, 20) and (60, 60): dropped there.
    ASSERT_EQ(t[0].size(), 2u);
    EXPECT_EQ(t[0][0].image, 0);
    EXPECT_EQ(t[0][1].image, 2);
    // Track of (100, 100): image 1's two close features are one, the stronger.
    ASSERT_EQ(t[1].size(), 3u);
    EXPECT_EQ(t[1][1].image, 1);
    EXPECT_EQ(t[1][1].feature, 3u);
}

TEST(MatchTracks, CapKeepsTheBestSeenPerCell) {
    const std::vector<Features> f = {features_at({{5, 5}, {6, 6}, {7, 7}, {200, 5}}),
                                     features_at({{5, 5}, {6, 6}, {7, 7}, {200, 5}}),
                                     features_at({{5, 5}})};
    std::vector<Track> tracks = {
        {{0, 0}, {1, 0}}, {{0, 1}, {1, 1}, {2, 0}}, {{0, 2}, {1, 2}}, {{0, 3}, {1, 3}}};
    const std::vector<Track> kept = cap_tracks(tracks, f, 100, 2);
    // Cell (0, 0) of image 0 keeps the three-view track and the stronger
    // of the other two (feature 2); the track in the next cell stays.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].size(), 3u);
    EXPECT_EQ(kept[1][0].feature, 3u);
    EXPECT_EQ(kept[2][0].feature, 2u);
}

TEST(MatchScaling, PercentilesIgnoreOutliersAndInvalidPixels) {
    vorrask::gdal::Window w;
    w.w = 100, w.h = 11;
    for (int k = 0; k < 1000; ++k) w.values.push_back(static_cast<float>(k)), w.valid.push_back(1);
    for (int k = 0; k < 5; ++k) w.values.push_back(65000), w.valid.push_back(1);  // hot pixels
    for (int k = 0; k < 95; ++k) w.values.push_back(0), w.valid.push_back(0);     // nodata
    std::vector<std::uint8_t> b;
    ASSERT_TRUE(scale_to_8bit(w, 1, 99, &b));
    EXPECT_EQ(b[0], 0);
    EXPECT_NEAR(b[500], 127.5, 1.5);
    EXPECT_EQ(b[1000], 255);
    EXPECT_EQ(b[1050], 128);  // invalid: middle grey
    // A window without contrast or without valid pixels has no image.
    vorrask::gdal::Window flat = w;
    std::fill(flat.values.begin(), flat.values.end(), 7.0f);
    EXPECT_FALSE(scale_to_8bit(flat, 1, 99, &b));
    std::fill(flat.valid.begin(), flat.valid.end(), 0);
    EXPECT_FALSE(scale_to_8bit(flat, 1, 99, &b));
}

TEST(MatchSynthetic, NodataCarriesNoMeasurement) {
    testfiles::Dir dir("vorrask-match");
    fixtures::ImageFileOptions holed;
    holed.nodata = true;
    holed.nodata_box[0] = 100, holed.nodata_box[1] = 80, holed.nodata_box[2] = 200, holed.nodata_box[3] = 180;
    const fixtures::SceneImage a = fixtures::scene_view(0, 288, 288, 1.5, 0.5);
    const fixtures::SceneImage b = fixtures::scene_view(1, 288, 288, -0.5, 2.0);
    ASSERT_TRUE(fixtures::write_scene_image(dir.path("a.tif"), a, holed));
    ASSERT_TRUE(fixtures::write_scene_image(dir.path("b.tif"), b));
    const vorrask::MatchResult r =
        vorrask::match_images({{dir.path("a.tif"), a.delivered}, {dir.path("b.tif"), b.delivered}});
    ASSERT_GT(r.points.size(), 100u);
    for (const vorrask::MatchPoint& p : r.points)
        for (const vorrask::MatchMeasurement& m : p.views) {
            if (m.image != 0) continue;
            EXPECT_FALSE(m.sample > 100 - 4 && m.sample < 200 + 3 && m.line > 80 - 4 && m.line < 180 + 3)
                << m.sample << " " << m.line;
        }
}

TEST(MatchSynthetic, DemGuidedSearchKeepsTheTruth) {
    testfiles::Dir dir("vorrask-match");
    const fixtures::SceneImage a = fixtures::scene_view(0, 256, 256, 2.0, -1.0);
    const fixtures::SceneImage b = fixtures::scene_view(1, 256, 256, -1.0, 3.0);
    ASSERT_TRUE(fixtures::write_scene_image(dir.path("a.tif"), a));
    ASSERT_TRUE(fixtures::write_scene_image(dir.path("b.tif"), b));
    // The terrain on a grid of about 10 m over the views.
    const int n = fixtures::kSceneDemSide;
    const double* gt = fixtures::kSceneDemTransform;
    const std::vector<double> h = fixtures::scene_dem_heights();
    const vorrask::GridDem dem(n, n, h, gt);
    vorrask::MatchOptions o;
    o.dem = &dem;
    o.dem_margin_m = 10;
    const vorrask::MatchResult r =
        vorrask::match_images({{dir.path("a.tif"), a.delivered}, {dir.path("b.tif"), b.delivered}}, o);
    ASSERT_GT(r.points.size(), 200u);
    double sum = 0;
    for (const vorrask::MatchPoint& p : r.points) {
        double xs, ys;
        ASSERT_TRUE(fixtures::true_partner(a, b, p.views[0].sample, p.views[0].line, &xs, &ys));
        sum += std::pow(p.views[1].sample - xs, 2) + std::pow(p.views[1].line - ys, 2);
    }
    EXPECT_LT(std::sqrt(sum / r.points.size()), 0.05);
}

TEST(MatchRefinement, FindsAKnownShiftFromAStartOffByAPixel) {
    testfiles::Dir dir("vorrask-match");
    const fixtures::SceneImage a = fixtures::scene_view(0, 128, 128, 0, 0);
    const fixtures::SceneImage b = fixtures::scene_view(0, 128, 128, 1.3, -0.45);
    ASSERT_TRUE(fixtures::write_scene_image(dir.path("a.tif"), a));
    ASSERT_TRUE(fixtures::write_scene_image(dir.path("b.tif"), b));
    const double unit[4] = {1, 0, 0, 1};
    struct Case {
        double x, y, start_dx, start_dy;
        bool found;
    } cases[] = {
        {64, 64, 0.7, -0.6, true},      // a pixel centre, a start 0.9 px off
        {40.25, 80.5, -0.5, 0.5, true}, // a sub-pixel reference point
        {3, 64, 0, 0, false},           // the patch leaves the reference image
        {64, 125, 0, 0, false},         // and the target image
    };
    for (const Case& c : cases) {
        vorrask::LsmResult r{};
        const bool found = vorrask::refine_match(dir.path("a.tif"), c.x, c.y, dir.path("b.tif"),
                                                 c.x + 1.3 + c.start_dx, c.y - 0.45 + c.start_dy, unit, &r);
        ASSERT_EQ(found, c.found) << c.x << " " << c.y;
        if (!found) continue;
        EXPECT_NEAR(r.sample, c.x + 1.3, 0.05);
        EXPECT_NEAR(r.line, c.y - 0.45, 0.05);
        EXPECT_GT(r.correlation, 0.99);
        EXPECT_GT(r.sigma_px, 0);
        EXPECT_LT(r.sigma_px, 0.05);
    }
}

TEST(MatchBlock, PointsReadBackFromTheBlockFile) {
    // Two points of three and two views, in view order, with values no
    // short decimal holds.
    vorrask::MatchResult r;
    r.points.push_back({108.9487 + 1.0 / 3, 34.2512 - 1e-7 / 7, 512.25 + 1.0 / 9,
                        {{0, 10.125, 20.0 / 3, 0, 1}, {1, 11.5, 21.0 / 7, 0.01, 0.9},
                         {2, 1e-5, 1234.5, 0.02, 0.8}}});
    r.points.push_back({-0.5, 0.25, -12, {{1, 3, 4, 0, 1}, {2, 5.0 / 3, 6, 0.03, 0.75}}});
    const vorrask::Block block = vorrask::match_block(r, {"a.tif", "b_rpc.txt", "c.tif"});
    std::stringstream text;
    vorrask::write_block(text, block);
    const vorrask::Block back = vorrask::read_block(text, "match.csv");
    ASSERT_EQ(back.images.size(), 3u);
    EXPECT_EQ(back.images[1].index, 1);
    EXPECT_EQ(back.images[1].file, "b_rpc.txt");
    ASSERT_EQ(back.points.size(), r.points.size());
    for (std::size_t k = 0; k < r.points.size(); ++k) {
        const vorrask::BlockPoint& p = back.points[k];
        EXPECT_EQ(p.id, k == 0 ? "M0000001" : "M0000002");
        EXPECT_EQ(p.kind, vorrask::PointKind::Tie);
        EXPECT_FALSE(p.has_sigmas);
        EXPECT_EQ(p.lat, r.points[k].lat);
        EXPECT_EQ(p.lon, r.points[k].lon);
        EXPECT_EQ(p.h, r.points[k].h);
        const vorrask::MeasurementList views = back.measurements_of(k);
        ASSERT_EQ(views.size(), r.points[k].views.size());
        for (std::size_t v = 0; v < views.size(); ++v) {
            EXPECT_EQ(views.first[v].image, r.points[k].views[v].image);
            EXPECT_EQ(views.first[v].sample, r.points[k].views[v].sample);
            EXPECT_EQ(views.first[v].line, r.points[k].views[v].line);
        }
    }
}

#else

TEST(MatchParts, NeedsTheMatchingComponent) {
    GTEST_SKIP() << "built without the matching component (OpenCV and GDAL)";
}

#endif

}  // namespace

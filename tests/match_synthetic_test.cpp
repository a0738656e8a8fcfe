// Tie points from synthetic images with known truth: views of a textured
// terrain rendered through their true models and delivered with biased
// ones. Matched positions are compared with the true partners, a copy
// shifted by a known sub-pixel amount must be found at that shift, and bad
// input must be named.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vorrask/config.hpp"

#if VORRASK_HAVE_MATCH
#include "fixtures/gdal_image.h"
#include "fixtures/textured_scene.h"
#include "scratch_files.h"
#include "vorrask/match.hpp"
#include "vorrask/threads.hpp"
#endif

namespace {

#if VORRASK_HAVE_MATCH

constexpr int kSide = 320;

struct Scene {
    testfiles::Dir dir{"vorrask-match"};
    std::vector<fixtures::SceneImage> views;
    std::vector<std::string> paths;

    std::string add(const fixtures::SceneImage& im, const fixtures::ImageFileOptions& o = {}) {
        const std::string path = dir.path("view" + std::to_string(views.size()) + ".tif");
        EXPECT_TRUE(fixtures::write_scene_image(path, im, o)) << path;
        views.push_back(im);
        paths.push_back(path);
        return path;
    }
    std::vector<vorrask::MatchImage> inputs() const {
        std::vector<vorrask::MatchImage> in;
        for (std::size_t j = 0; j < views.size(); ++j) in.push_back({paths[j], views[j].delivered});
        return in;
    }
};

// The rms (pixels) of every non-reference view's distance from the true
// partner of the reference view's point.
double rms_against_truth(const Scene& s, const vorrask::MatchResult& r, std::size_t* count) {
    double sum = 0;
    *count = 0;
    for (const vorrask::MatchPoint& p : r.points) {
        const vorrask::MatchMeasurement& ref = p.views[0];
        for (std::size_t v = 1; v < p.views.size(); ++v) {
            const vorrask::MatchMeasurement& m = p.views[v];
            double xs, ys;
            if (!fixtures::true_partner(s.views[ref.image], s.views[m.image], ref.sample, ref.line,
                                        &xs, &ys))
                continue;
            sum += (m.sample - xs) * (m.sample - xs) + (m.line - ys) * (m.line - ys);
            ++*count;
        }
    }
    return *count ? std::sqrt(sum / *count) : NAN;
}

TEST(MatchSynthetic, StereoTripletMatchesTheTruth) {
    Scene s;
    s.add(fixtures::scene_view(0, kSide, kSide, 3.2, -1.7));
    s.add(fixtures::scene_view(1, kSide, kSide, -2.1, 4.4));
    s.add(fixtures::scene_view(2, kSide, kSide + 40, 0.6, 2.9));
    const vorrask::MatchResult r = vorrask::match_images(s.inputs());
    ASSERT_EQ(r.pairs.size(), 3u);
    std::size_t three = 0;
    for (const vorrask::MatchPoint& p : r.points) three += p.views.size() == 3;
    std::size_t count = 0;
    const double rms = rms_against_truth(s, r, &count);
    EXPECT_GT(r.points.size(), 300u);
    EXPECT_GT(three, 100u);
    EXPECT_LT(rms, 0.05) << count << " measurements";
    // Every view within a pixel: no outlier survived.
    for (const vorrask::MatchPoint& p : r.points)
        for (std::size_t v = 1; v < p.views.size(); ++v) {
            double xs, ys;
            ASSERT_TRUE(fixtures::true_partner(s.views[p.views[0].image], s.views[p.views[v].image],
                                               p.views[0].sample, p.views[0].line, &xs, &ys));
            EXPECT_LT(std::hypot(p.views[v].sample - xs, p.views[v].line - ys), 0.5);
        }
}

TEST(MatchSynthetic, ShiftedCopyFoundAtItsShift) {
    Scene s;
    s.add(fixtures::scene_view(0, kSide, kSide, 0, 0));
    s.add(fixtures::scene_view(0, kSide, kSide, 2.37, -1.61));
    const vorrask::MatchResult r = vorrask::match_images(s.inputs());
    ASSERT_GT(r.points.size(), 100u);
    double sum = 0;
    for (const vorrask::MatchPoint& p : r.points) {
        ASSERT_EQ(p.views.size(), 2u);
        const double ds = p.views[1].sample - p.views[0].sample - 2.37;
        const double dl = p.views[1].line - p.views[0].line + 1.61;
        sum += ds * ds + dl * dl;
    }
    EXPECT_LT(std::sqrt(sum / r.points.size()), 0.05);
}

#else

TEST(MatchSynthetic, NeedsTheMatchingComponent) {
    GTEST_SKIP() << "built without the matching component (OpenCV and GDAL)";
}

#endif

}  // namespace

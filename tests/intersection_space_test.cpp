#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "intersection/space_intersection.h"
#include "rfm/linalg.h"
#include "rfm/message.h"
#include "rfm/model.h"
#include "fixtures/message_capture.h"
#include "rfm/vorrask.h"

namespace {

constexpr double kDegreeTolerance = 1e-9;
constexpr double kMetreTolerance = 1e-6;
constexpr double kUntouched = -12345.25;


// One point measured in a set of images.
struct Measured {
    std::vector<_rpc_2> rpc;
    std::vector<double> sample, line;
};

Measured measure(const std::vector<_rpc_2>& rpc, const fixtures::GroundPoint& p) {
    Measured m{rpc, std::vector<double>(rpc.size()), std::vector<double>(rpc.size())};
    CLASS_RFM rfm;
    for (size_t i = 0; i < rpc.size(); ++i)
        rfm.BackProjectionRMF(rpc[i], &m.sample[i], &m.line[i], p.lon, p.lat, p.h);
    return m;
}

struct Outputs {
    int result;
    double lon = kUntouched, lat = kUntouched, h = kUntouched, sigma_h = kUntouched;
};

Outputs intersect(Measured& m, bool with_sigma = true) {
    CLASS_RFM rfm;
    Outputs o{0};
    o.result = rfm.SpaceIntersectionRMF(static_cast<int>(m.rpc.size()), m.rpc.data(),
                                        m.sample.data(), m.line.data(), &o.lon, &o.lat, &o.h,
                                        with_sigma ? &o.sigma_h : nullptr);
    return o;
}

std::vector<_rpc_2> views(int count, bool corrected) {
    return corrected ? fixtures::corrected_multi_view(count) : fixtures::multi_view(count);
}

// sigma_h recomputed from the normalised observations left in the arrays, at
// the returned estimate (the passes' fixed point).
double expected_sigma_h(const Measured& m, const Outputs& o) {
    double n[9] = {};
    double vv = 0;
    for (size_t i = 0; i < m.rpc.size(); ++i) {
        const vorrask::detail::ModelAt at = vorrask::detail::model_at(m.rpc[i], o.lat, o.lon, o.h);
        const vorrask::detail::GroundPartials rows[2] = {at.dsamp, at.dline};
        const double v[2] = {m.sample[i] - at.value.samp, m.line[i] - at.value.line};
        for (int e = 0; e < 2; ++e) {
            const double a[3] = {rows[e].lat, rows[e].lon, rows[e].h};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) n[r * 3 + c] += a[r] * a[c];
            vv += v[e] * v[e];
        }
    }
    vorrask::detail::invert_in_place(n, 3);
    const double redundancy = 2.0 * m.rpc.size() - 3;
    return std::sqrt(vv / redundancy) * std::sqrt(n[8]);
}

}  // namespace

// Exact image coordinates of ground points in two and three views, with and
// without corrections: the points come back and sigma_h is near zero.
TEST(SpaceIntersection, ReturnsProjectedGroundPoints) {
    struct Case {
        const char* name;
        int images;
        bool corrected;
    };
    const Case cases[] = {{"stereo pair", 2, false},
                          {"stereo pair corrected", 2, true},
                          {"three views", 3, false},
                          {"three views corrected", 3, true},
                          {"five views corrected", 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fixtures::GroundPoint& p : fixtures::ground_grid(6)) {
            Measured m = measure(views(c.images, c.corrected), p);
            const Outputs o = intersect(m);
            EXPECT_EQ(o.result, 1);
            EXPECT_NEAR(o.lon, p.lon, kDegreeTolerance);
            EXPECT_NEAR(o.lat, p.lat, kDegreeTolerance);
            EXPECT_NEAR(o.h, p.h, kMetreTolerance);
            EXPECT_GE(o.sigma_h, 0.0);
            EXPECT_LT(o.sigma_h, 1e-6);
        }
    }
}

// The arrays end up holding the normalised observations, the correction
// removed: NumS/DenS and NumL/DenL of the measured point to rounding.
TEST(SpaceIntersection, LeavesNormalisedObservationsInTheArrays) {
    const fixtures::GroundPoint p = {108.93, 34.27, 640.0};
    const std::vector<_rpc_2> rpc = views(3, true);
    Measured m = measure(rpc, p);
    const Measured measured = m;
    intersect(m);
    for (size_t i = 0; i < rpc.size(); ++i) {
        const vorrask::detail::Observation obs =
            vorrask::detail::normalised_observation(rpc[i], measured.sample[i], measured.line[i]);
        EXPECT_NEAR(m.sample[i], obs.samp_n, 1e-12);
        EXPECT_NEAR(m.line[i], obs.line_n, 1e-12);
        const vorrask::detail::Ratios q =
            vorrask::detail::ratios(rpc[i], vorrask::detail::normalise(rpc[i], p.lat, p.lon, p.h));
        EXPECT_NEAR(m.sample[i], q.samp, 1e-12);
        EXPECT_NEAR(m.line[i], q.line, 1e-12);
    }
}

// Perturbed measurements: sigma_h is sqrt(vv / (m - 3)) sqrt(q_hh) of the
// last pass, for two images (m - 3 = 1) and more.
TEST(SpaceIntersection, HeightSigmaFromResidualsAndNormalMatrix) {
    const double pixel_noise[5][2] = {
        {0.4, -0.3}, {-0.25, 0.5}, {0.1, 0.2}, {-0.35, -0.15}, {0.3, 0.05}};
    for (const int images : {2, 3, 5}) {
        SCOPED_TRACE(images);
        for (const fixtures::GroundPoint& p : fixtures::ground_grid(3)) {
            Measured m = measure(views(images, true), p);
            for (int i = 0; i < images; ++i) {
                m.sample[i] += pixel_noise[i][0];
                m.line[i] += pixel_noise[i][1];
            }
            const Outputs o = intersect(m);
            EXPECT_EQ(o.result, 1);
            EXPECT_GT(o.sigma_h, 0.0);
            // The residuals are small differences of numbers near 1: relative rounding
            // of about 1e-12 in vv.
            EXPECT_NEAR(o.sigma_h, expected_sigma_h(m, o), 1e-9 * o.sigma_h);
            // Half a pixel of noise moves the point by a few metres at most.
            EXPECT_NEAR(o.h, p.h, 5.0);
        }
    }
}

// With two images the sample and line of one image give a single redundant
// equation: a disturbance of that image shows in sigma_h.
TEST(SpaceIntersection, HeightSigmaGrowsWithTheMisfit) {
    const fixtures::GroundPoint p = {108.95, 34.25, 400.0};
    double previous = -1.0;
    for (const double shift : {0.1, 0.5, 2.0}) {
        Measured m = measure(views(2, false), p);
        m.line[0] += shift;
        const Outputs o = intersect(m);
        EXPECT_EQ(o.result, 1);
        EXPECT_GT(o.sigma_h, previous);
        previous = o.sigma_h;
    }
}

TEST(SpaceIntersection, NullSigmaChangesNothingElse) {
    const fixtures::GroundPoint p = {108.96, 34.24, 120.0};
    Measured a = measure(views(3, true), p);
    a.sample[1] += 0.3;
    Measured b = a;
    const Outputs with = intersect(a, true);
    const Outputs without = intersect(b, false);
    EXPECT_EQ(with.result, without.result);
    EXPECT_EQ(with.lon, without.lon);
    EXPECT_EQ(with.lat, without.lat);
    EXPECT_EQ(with.h, without.h);
    EXPECT_EQ(without.sigma_h, kUntouched);
    EXPECT_EQ(a.sample, b.sample);
    EXPECT_EQ(a.line, b.line);
}

// Longitude, latitude and height go to the outputs in that order, whatever
// they point to.
TEST(SpaceIntersection, OutputOrderIsLongitudeLatitudeHeight) {
    const fixtures::GroundPoint p = {108.97, 34.23, 777.0};
    Measured m = measure(views(2, false), p);
    double out[4] = {0, 0, 0, 0};
    CLASS_RFM rfm;
    ASSERT_EQ(rfm.SpaceIntersectionRMF(2, m.rpc.data(), m.sample.data(), m.line.data(), &out[3],
                                       &out[2], &out[1], &out[0]),
              1);
    EXPECT_NEAR(out[3], p.lon, kDegreeTolerance);
    EXPECT_NEAR(out[2], p.lat, kDegreeTolerance);
    EXPECT_NEAR(out[1], p.h, kMetreTolerance);
    EXPECT_LT(out[0], 1e-6);
}

// The start is record 0's offset point; for a well-conditioned point the
// order of the images does not matter.
TEST(SpaceIntersection, ImageOrderDoesNotMatter) {
    const fixtures::GroundPoint p = {108.92, 34.28, 50.0};
    Measured a = measure(views(2, true), p);
    a.sample[0] += 0.2;
    a.line[1] -= 0.3;
    Measured b = a;
    std::swap(b.rpc[0], b.rpc[1]);
    std::swap(b.sample[0], b.sample[1]);
    std::swap(b.line[0], b.line[1]);
    const Outputs oa = intersect(a), ob = intersect(b);
    EXPECT_EQ(oa.result, 1);
    EXPECT_EQ(ob.result, 1);
    EXPECT_NEAR(oa.lon, ob.lon, 1e-12);
    EXPECT_NEAR(oa.lat, ob.lat, 1e-12);
    EXPECT_NEAR(oa.h, ob.h, 1e-8);
    EXPECT_NEAR(oa.sigma_h, ob.sigma_h, 1e-8 * oa.sigma_h);
}

// Fewer than two images: the message once, result 0, nothing read or written
// (the arrays may even be absent).
TEST(SpaceIntersection, RefusesFewerThanTwoImages) {
    for (const int count : {1, 0, -1, -1000}) {
        SCOPED_TRACE(count);
        fixtures::MessageCapture messages;
        _rpc_2 rpc = fixtures::forward_view();
        double sample = 1234.5, line = 2345.5;
        double lon = kUntouched, lat = kUntouched, h = kUntouched, sigma = kUntouched;
        CLASS_RFM rfm;
        const int result = count == 1 ? rfm.SpaceIntersectionRMF(count, &rpc, &sample, &line, &lon,
                                                                 &lat, &h, &sigma)
                                      : rfm.SpaceIntersectionRMF(count, nullptr, nullptr, nullptr,
                                                                 &lon, &lat, &h, &sigma);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(messages.messages().size(), 1u);
        EXPECT_EQ(messages.messages()[0], vorrask::detail::gbk::kIntersectionNeedsTwoImages);
        EXPECT_EQ(sample, 1234.5);
        EXPECT_EQ(line, 2345.5);
        for (const double v : {lon, lat, h, sigma}) EXPECT_EQ(v, kUntouched);
    }
}

// Identical records and coordinates: the rays coincide, the normal matrix is
// singular, and nothing is written but the normalised observations. The
// records ignore the height (every term with H has coefficient 0), so the
// height column is exactly zero and the matrix singular also in floating
// point, whatever the rounding of the other partials.
TEST(SpaceIntersection, CoincidentRaysFailWithNothingWritten) {
    fixtures::MessageCapture messages;
    _rpc_2 rpc = fixtures::with_correction(fixtures::forward_view(), 0);
    for (const int k : {3, 5, 6, 9, 10, 13, 16, 17, 18, 19})
        for (double* c : {rpc.LINE_NUM_COEFF, rpc.LINE_DEN_COEFF, rpc.SAMP_NUM_COEFF,
                          rpc.SAMP_DEN_COEFF})
            c[k] = 0.0;
    Measured m = measure({rpc, rpc}, {108.95, 34.25, 300.0});
    const Measured measured = m;
    const Outputs o = intersect(m);
    EXPECT_EQ(o.result, 0);
    for (const double v : {o.lon, o.lat, o.h, o.sigma_h}) EXPECT_EQ(v, kUntouched);
    const vorrask::detail::Observation obs =
        vorrask::detail::normalised_observation(rpc, measured.sample[0], measured.line[0]);
    EXPECT_NEAR(m.sample[0], obs.samp_n, 1e-12);
    EXPECT_NEAR(m.line[1], obs.line_n, 1e-12);
    EXPECT_TRUE(messages.messages().empty());
}

// Two nearly parallel views and coordinates that do not fit exactly: sigma_h
// exceeds 1000 m, the result is 0, and the estimate and sigma_h are written.
TEST(SpaceIntersection, ImpreciseHeightFailsWithOutputsWritten) {
    fixtures::View near_nadir;
    near_nadir.line_per_height += 1e-5;
    Measured m = measure({fixtures::realistic_rpc(), fixtures::realistic_rpc(near_nadir)},
                         {108.95, 34.25, 400.0});
    m.sample[0] += 0.3;
    m.line[1] -= 0.3;
    Outputs o = intersect(m);
    EXPECT_EQ(o.result, 0);
    EXPECT_GT(o.sigma_h, vorrask::detail::kMaxHeightSigma);
    EXPECT_TRUE(std::isfinite(o.lon) && std::isfinite(o.lat) && std::isfinite(o.h));
    EXPECT_NE(o.h, kUntouched);
    // Nearly parallel rays: q_hh is large and sensitive to rounding.
    EXPECT_NEAR(o.sigma_h, expected_sigma_h(m, o), 1e-6 * o.sigma_h);
}

// Degenerate records end in a failure result, never in a crash.
TEST(SpaceIntersection, DegenerateRecordsFail) {
    struct Case {
        const char* name;
        void (*spoil)(_rpc_2&);
    };
    const Case cases[] = {
        {"all zero", [](_rpc_2& r) { std::memset(&r, 0, sizeof(r)); }},
        {"zero ground scales", [](_rpc_2& r) { r.LAT_SCALE = r.LONG_SCALE = r.HEIGHT_SCALE = 0; }},
        {"zero image scales", [](_rpc_2& r) { r.LINE_SCALE = r.SAMP_SCALE = 0; }},
        {"singular correction", [](_rpc_2& r) { r.CSL = r.CLS = 1.0; }},
        {"no height dependence",
         [](_rpc_2& r) {
             for (double* c :
                  {r.LINE_NUM_COEFF, r.LINE_DEN_COEFF, r.SAMP_NUM_COEFF, r.SAMP_DEN_COEFF})
                 for (const int k : {3, 5, 6, 9, 10, 13, 16, 17, 18, 19}) c[k] = 0.0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<_rpc_2> rpc = views(2, false);
        for (_rpc_2& r : rpc) c.spoil(r);
        Measured m{rpc, {4000.0, 4100.0}, {6000.0, 5900.0}};
        const Outputs o = intersect(m);
        EXPECT_EQ(o.result, 0);
    }
}

// The rules that turn q_hh and vv of the last pass into a result.
TEST(SpaceIntersection, HeightPrecisionVerdicts) {
    using vorrask::detail::HeightVerdict;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double q_hh, vv;
        long long equations;
        HeightVerdict verdict;
        double sigma_h;  // when stored
    };
    const Case cases[] = {
        {4.0, 9.0, 4, HeightVerdict::kAccepted, 6.0},   // two images: sqrt(vv) sqrt(q_hh)
        {4.0, 27.0, 6, HeightVerdict::kAccepted, 6.0},  // three images: vv / 3
        {0.0, 0.0, 4, HeightVerdict::kAccepted, 0.0},
        {1e6, 1.0, 4, HeightVerdict::kAccepted, 1000.0},  // the limit itself passes
        {1e6, 1.0000001, 4, HeightVerdict::kImprecise, std::sqrt(1.0000001) * 1000.0},
        {inf, 1.0, 4, HeightVerdict::kImprecise, inf},
        {inf, 0.0, 4, HeightVerdict::kImprecise, nan},  // undetermined height
        {-1e-30, 1.0, 4, HeightVerdict::kNoSolution, 0},
        {nan, 1.0, 4, HeightVerdict::kNoSolution, 0},
        {1.0, -1.0, 4, HeightVerdict::kNoSolution, 0},
        {1.0, nan, 4, HeightVerdict::kNoSolution, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q_hh << " " << c.vv << " " << c.equations);
        double sigma = kUntouched;
        EXPECT_EQ(vorrask::detail::judge_height_precision(c.q_hh, c.vv, c.equations, &sigma), c.verdict);
        if (c.verdict == HeightVerdict::kNoSolution)
            EXPECT_EQ(sigma, kUntouched);
        else if (std::isnan(c.sigma_h))
            EXPECT_TRUE(std::isnan(sigma));
        else
            EXPECT_DOUBLE_EQ(sigma, c.sigma_h);
    }
}

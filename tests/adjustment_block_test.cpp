// The shift and affine block adjustments on synthetic blocks: exact data,
// noisy data, and the special points of the flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/point_record.hpp"

namespace {

using fixtures::Block;
using fixtures::BlockOptions;
using fixtures::TrueCorrection;

// Runs the shift and affine adjustments on blocks from fixtures::make_block and compares what they
// write back with the corrections and ground truth kept in the same Block. A test fills
// BlockOptions, makes the block, copies it where the state on entry is needed later, and calls
// adjust, which changes the image and point records in place. Noise-free data are held to equality
// or tight tolerances; noisy data are judged by sigma0, by the correction at the image centre and
// by statistics over the tie points.
enum class Adjustment { shift, affine };

// Line and sample of the centre of the synthetic images.
constexpr double kCentre = 5000.0;

// Passes the library's return code on unchanged; the tests take 1 as success. The records are
// changed in place, so a caller that needs the state on entry must copy the Block first. Each run
// gets its own CLASS_RFM, so no object state passes from one run to the next.
int adjust(Adjustment a, Block& b, double* sigma0) {
    CLASS_RFM rfm;
    const int images = static_cast<int>(b.rpc.size());
    const int points = static_cast<int>(b.points.size());
    return a == Adjustment::shift
               ? rfm.BlockAdjustmentRMF_Shift(images, b.rpc.data(), points, b.points.data(), sigma0)
               : rfm.BlockAdjustmentRMF_Affine(images, b.rpc.data(), points, b.points.data(), sigma0);
}

BlockOptions exact_shift_block() {
    BlockOptions o;
    o.images = 4;
    o.points = 200;
    o.max_images_per_point = 4;
    o.exact = true;
    return o;
}

// The fixed seed gives the same data on each run, so the statistical tolerances below hold for one
// known sample; another seed or fewer points may need wider ones.
BlockOptions noisy_block(TrueCorrection c) {
    BlockOptions o;
    o.images = 5;
    o.points = 600;
    o.max_images_per_point = 4;
    o.correction = c;
    o.noise_px = 0.5;
    o.seed = 7;
    return o;
}

// Evaluates the line correction at line = sample = kCentre, which is why both slopes share one
// factor. With cl0 = 2, cls = 1e-4 and cll = -2e-4 it gives 2 - 1e-4 * 5000 = 1.5 pixels.
double centre_line_shift(const fixtures::Correction& c) {
    return c.cl0 + (c.cls + c.cll) * kCentre;
}
double centre_sample_shift(const fixtures::Correction& c) {
    return c.cs0 + (c.css + c.csl) * kCentre;
}
double centre_line_shift(const _rpc_2& r) { return centre_line_shift(fixtures::Correction::of(r)); }
double centre_sample_shift(const _rpc_2& r) { return centre_sample_shift(fixtures::Correction::of(r)); }

// Takes its vector by value because nth_element reorders it. For an even count the upper of the
// two middle values is returned, so {4, 1, 3, 2} gives 3. The vector must not be empty.
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

// Measurements that are the bare model plus a constant per image: the
// initial pass finds the constants, every misclosure is zero, nothing moves.
TEST(BlockAdjustment, ExactShiftDataGiveBackTheShiftsAndMoveNothing) {
    // The affine run must also find the pure shift, with its four slopes at exactly zero.
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        Block b = fixtures::make_block(exact_shift_block());
        const Block before = b;
        double sigma0 = -1.0;
        ASSERT_EQ(adjust(a, b, &sigma0), 1);
        EXPECT_EQ(sigma0, 0.0);
        for (std::size_t j = 0; j < b.rpc.size(); ++j) {
            EXPECT_EQ(b.rpc[j].CL0, b.correction[j].cl0) << j;
            EXPECT_EQ(b.rpc[j].CS0, b.correction[j].cs0) << j;
            EXPECT_EQ(b.rpc[j].CLS, 0.0);
            EXPECT_EQ(b.rpc[j].CLL, 0.0);
            EXPECT_EQ(b.rpc[j].CSS, 0.0);
            EXPECT_EQ(b.rpc[j].CSL, 0.0);
        }
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            EXPECT_EQ(b.points[k].lat, before.points[k].lat);
            EXPECT_EQ(b.points[k].lon, before.points[k].lon);
            EXPECT_EQ(b.points[k].h, before.points[k].h);
            // Posterior sigmas carry sigma0 as a factor, so sigma0 = 0 makes them exactly zero.
            EXPECT_EQ(b.points[k].sigma_lat, 0.0);
            EXPECT_EQ(b.points[k].sigma_h, 0.0);
            EXPECT_EQ(b.points[k].gross_error, 0);
        }
    }
}

TEST(BlockAdjustment, ExactAffineDataGiveBackAllSixParameters) {
    BlockOptions o;
    o.images = 4;
    o.points = 400;
    o.max_images_per_point = 4;
    o.control_every = 5;
    o.correction = TrueCorrection::affine;
    // Small sigmas give the control coordinates large weights, so the image parameters cannot
    // trade off against a movement of the control points.
    o.control_sigma_deg = 1e-8;
    o.control_sigma_m = 1e-3;
    Block b = fixtures::make_block(o);
    double sigma0 = -1.0;
    ASSERT_EQ(adjust(Adjustment::affine, b, &sigma0), 1);
    EXPECT_LT(sigma0, 1e-6);
    for (std::size_t j = 0; j < b.rpc.size(); ++j) {
        const auto& c = b.correction[j];
        EXPECT_NEAR(b.rpc[j].CL0, c.cl0, 1e-6) << j;
        // The slopes need a tighter limit because they are multiplied by pixel coordinates: 1e-10
        // * 5000 = 5e-7 pixel, the same order as the 1e-6 allowed for the constants.
        EXPECT_NEAR(b.rpc[j].CLS, c.cls, 1e-10) << j;
        EXPECT_NEAR(b.rpc[j].CLL, c.cll, 1e-10) << j;
        EXPECT_NEAR(b.rpc[j].CS0, c.cs0, 1e-6) << j;
        EXPECT_NEAR(b.rpc[j].CSS, c.css, 1e-10) << j;
        EXPECT_NEAR(b.rpc[j].CSL, c.csl, 1e-10) << j;
    }
    // Tie points reach their true coordinates from approximate ones.
    for (std::size_t k = 0; k < b.points.size(); ++k) {
        if (!vorrask::is_tie(b.points[k])) continue;
        // The limits match on the ground: 1e-10 degree of latitude is about 1.1e-5 m, next to 1e-5
        // m for the height.
        EXPECT_NEAR(b.points[k].lat, b.truth[k].lat, 1e-10) << k;
        EXPECT_NEAR(b.points[k].lon, b.truth[k].lon, 1e-10) << k;
        EXPECT_NEAR(b.points[k].h, b.truth[k].h, 1e-5) << k;
    }
}

TEST(BlockAdjustment, NoisyDataGiveSigma0NearTheNoiseAndTiePointsNearTheTruth) {
    struct Case {
        Adjustment adjustment;
        TrueCorrection data;
    };
    // Each adjustment runs on data of its own model. Shift parameters cannot take up affine
    // slopes, which would stay in the residuals and raise sigma0 above the noise.
    for (const Case& c : {Case{Adjustment::shift, TrueCorrection::shift},
                          Case{Adjustment::affine, TrueCorrection::affine}}) {
        Block b = fixtures::make_block(noisy_block(c.data));
        const Block before = b;
        double sigma0 = -1.0;
        ASSERT_EQ(adjust(c.adjustment, b, &sigma0), 1);
        // Measurements enter with weight one, so sigma0 is in pixels and can be compared directly
        // with noise_px = 0.5.
        EXPECT_NEAR(sigma0, 0.5, 0.04);
        // The correction at the image centre (the affine constants alone are
        // extrapolations to pixel 0).
        for (std::size_t j = 0; j < b.rpc.size(); ++j) {
            EXPECT_NEAR(centre_line_shift(b.rpc[j]), centre_line_shift(b.correction[j]), 0.25) << j;
            EXPECT_NEAR(centre_sample_shift(b.rpc[j]), centre_sample_shift(b.correction[j]), 0.25) << j;
        }
        // Tie points: mostly closer to the truth than their approximations, and
        // their errors scaled by the posterior sigmas have unit RMS.
        std::vector<double> before_error, after_error;
        double z_sq[3] = {0, 0, 0};
        int ties = 0;
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            const POINT_STRUCT& p = b.points[k];
            if (!vorrask::is_tie(p)) continue;
            ++ties;
            const fixtures::Ground& t = b.truth[k];
            before_error.push_back(std::hypot(before.points[k].lat - t.lat, before.points[k].lon - t.lon));
            after_error.push_back(std::hypot(p.lat - t.lat, p.lon - t.lon));
            // Each term is a squared error in units of its own sigma: an error of 2e-6 with a
            // sigma of 1e-6 adds 4. Sigmas that were half their proper size would give an RMS near
            // 2 instead of 1.
            z_sq[0] += std::pow((p.lat - t.lat) / p.sigma_lat, 2);
            z_sq[1] += std::pow((p.lon - t.lon) / p.sigma_lon, 2);
            z_sq[2] += std::pow((p.h - t.h) / p.sigma_h, 2);
        }
        EXPECT_LT(median(after_error), 0.5 * median(before_error));
        for (double z : z_sq) EXPECT_NEAR(std::sqrt(z / ties), 1.0, 0.15);
    }
}

// A control point measured in no image keeps only its a priori weights:
// sigma0 * sigma / 10 horizontally, sigma0 * sigma / 100 for the height.
TEST(BlockAdjustment, ControlPointMeasuredNowhereGetsSigma0TimesItsWeightedSigma) {
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        Block b = fixtures::make_block(noisy_block(TrueCorrection::shift));
        POINT_STRUCT& p = b.points[1];
        for (int j = 0; j < vorrask::kMaxBlockImages; ++j) fixtures::remove_measurement(p, j);
        p.kind = vorrask::kControlPoint;
        p.sigma_lat = 2e-6;
        p.sigma_lon = 3e-6;
        p.sigma_h = 0.5;
        double sigma0 = -1.0;
        ASSERT_EQ(adjust(a, b, &sigma0), 1);
        // Rules out an empty pass: with sigma0 = 0 both sides of the comparisons below would be
        // zero.
        ASSERT_GT(sigma0, 0.1);
        // With sigma0 = 0.5 the latitude sigma becomes 0.5 * 2e-6 / 10 = 1e-7. The field holds the
        // a priori sigma on entry and the posterior one on return, so a second run on the same
        // records would start from other weights.
        EXPECT_NEAR(b.points[1].sigma_lat, sigma0 * 2e-6 / 10, 1e-12 * sigma0 * 2e-6);
        EXPECT_NEAR(b.points[1].sigma_lon, sigma0 * 3e-6 / 10, 1e-12 * sigma0 * 3e-6);
        EXPECT_NEAR(b.points[1].sigma_h, sigma0 * 0.5 / 100, 1e-12 * sigma0 * 0.5);
    }
}

// An image in which no control point is measured starts at zero shifts and
// is still tied to the block by its tie points.
TEST(BlockAdjustment, ImageWithoutControlPointsIsAdjustedThroughTiePoints) {
    BlockOptions o = exact_shift_block();
    o.exact = false;
    o.seed = 3;
    Block b = fixtures::make_block(o);
    // Image 2 keeps its tie points, and those also measured in other images carry the shift over
    // to it.
    for (POINT_STRUCT& p : b.points)
        if (vorrask::is_control(p)) fixtures::remove_measurement(p, 2);
    double sigma0 = -1.0;
    ASSERT_EQ(adjust(Adjustment::shift, b, &sigma0), 1);
    EXPECT_LT(sigma0, 1e-6);
    EXPECT_NEAR(b.rpc[2].CL0, b.correction[2].cl0, 1e-6);
    EXPECT_NEAR(b.rpc[2].CS0, b.correction[2].cs0, 1e-6);
}

// Each point has one measurement, that is two rows for three coordinates, so a tie point cannot be
// intersected. Coordinates must come back unchanged for control, tie and check points alike, while
// the call still returns 1.
TEST(BlockAdjustment, SingleImageBlockChangesNoCoordinates) {
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        BlockOptions o;
        o.images = 1;
        o.points = 40;
        o.min_images_per_point = 1;
        o.max_images_per_point = 1;
        o.control_every = 2;
        o.noise_px = 0.3;
        Block b = fixtures::make_block(o);
        b.points[3].kind = vorrask::kCheckPoint;
        const Block before = b;
        double sigma0 = -1.0;
        ASSERT_EQ(adjust(a, b, &sigma0), 1);
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            EXPECT_EQ(b.points[k].lat, before.points[k].lat) << k;
            EXPECT_EQ(b.points[k].lon, before.points[k].lon) << k;
            EXPECT_EQ(b.points[k].h, before.points[k].h) << k;
        }
    }
}

// One image, three control points: as many rows as unknowns (6 + 9 = 15).
TEST(BlockAdjustment, AffineSingleImageWithThreeControlPointsHasNoFiniteSigma0) {
    BlockOptions o;
    o.images = 1;
    o.points = 3;
    o.min_images_per_point = 1;
    o.max_images_per_point = 1;
    o.control_every = 1;
    o.noise_px = 0.3;
    Block b = fixtures::make_block(o);
    double sigma0 = 0.0;
    ASSERT_EQ(adjust(Adjustment::affine, b, &sigma0), 1);
    // The redundancy is 15 - 15 = 0 and the variance estimate divides by it. The point sigmas are
    // scaled by sigma0 and so become non-finite too, yet the return code stays 1.
    EXPECT_FALSE(std::isfinite(sigma0));
    EXPECT_FALSE(std::isfinite(b.points[0].sigma_lat));
}

TEST(BlockAdjustment, CorrectionsOnEntryPlayNoPart) {
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        Block clean = fixtures::make_block(noisy_block(TrueCorrection::affine));
        Block dirty = clean;
        for (_rpc_2& r : dirty.rpc) {
            r.CL0 = 12.0;
            r.CLS = 1e-3;
            r.CLL = -2e-3;
            r.CS0 = -7.0;
            r.CSS = 3e-3;
            r.CSL = 4e-4;
        }
        double s_clean = 0.0, s_dirty = 0.0;
        ASSERT_EQ(adjust(a, clean, &s_clean), 1);
        ASSERT_EQ(adjust(a, dirty, &s_dirty), 1);
        EXPECT_EQ(s_clean, s_dirty);
        // A byte comparison also covers the reserved fields and demands bit-identical results, not
        // just close ones.
        EXPECT_EQ(0, std::memcmp(clean.rpc.data(), dirty.rpc.data(), clean.rpc.size() * sizeof(_rpc_2)));
        EXPECT_EQ(0, std::memcmp(clean.points.data(), dirty.points.data(),
                                 clean.points.size() * sizeof(POINT_STRUCT)));
    }
}

// Kind 0 keeps its coordinates, kind 1 is adjusted, any other kind is
// estimated but keeps its record coordinates; all get new sigmas.
TEST(BlockAdjustment, KindsDecideWhichCoordinatesAreWrittenBack) {
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        Block b = fixtures::make_block(noisy_block(TrueCorrection::shift));
        b.points[5].kind = vorrask::kCheckPoint;
        b.points[6].kind = -3;
        // Guards the assumption about which kinds the fixture gives to points 0 and 7.
        ASSERT_EQ(b.points[0].kind, vorrask::kControlPoint);
        ASSERT_EQ(b.points[7].kind, vorrask::kTiePoint);
        const Block before = b;
        double sigma0 = -1.0;
        ASSERT_EQ(adjust(a, b, &sigma0), 1);
        for (int k : {0, 5, 6}) {
            EXPECT_EQ(b.points[k].lat, before.points[k].lat) << k;
            EXPECT_EQ(b.points[k].lon, before.points[k].lon) << k;
            EXPECT_EQ(b.points[k].h, before.points[k].h) << k;
        }
        EXPECT_NE(b.points[7].lat, before.points[7].lat);
        EXPECT_NE(b.points[7].h, before.points[7].h);
        for (int k : {0, 5, 6, 7}) {
            EXPECT_NE(b.points[k].sigma_lat, before.points[k].sigma_lat) << k;
            EXPECT_GT(b.points[k].sigma_lat, 0.0) << k;
            EXPECT_GT(b.points[k].sigma_h, 0.0) << k;
        }
        // The kind-2 point is estimated like a tie point: same precision class.
        EXPECT_LT(b.points[5].sigma_h, 10 * b.points[7].sigma_h);
        // The factor of ten on both sides leaves room for differing image geometry.
        EXPECT_GT(b.points[5].sigma_h, 0.1 * b.points[7].sigma_h);
    }
}

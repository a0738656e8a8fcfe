// Folding a correction into the RPC coefficients: the folded model, with no
// correction, projects where the corrected model does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/rpc_fit.h"
#include "vorrask/fold.hpp"
#include "vorrask/rpc_model.hpp"
#include "simulator/random.h"

namespace {

// Folds corrections into RPC records and measures how far the projections move. Most tests build a
// model with with_correction() and hand it to expect_folded(), which folds it, checks the report
// and then measures the error again at random ground points. Whether a fold can be exact depends
// on the cross terms CSL and CLS and on whether the two denominators agree. The last two tests
// exercise the numerator fit by itself, on grids that do and do not determine its 20 coefficients.
struct Correction {
    const char* name;
    double cs0, css, csl, cl0, cls, cll;
};

// Corrections of the size block adjustments produce: shifts of tens of
// pixels, linear terms around 1e-4.
const Correction kCorrections[] = {
    {"shift", 23.7, 0, 0, -41.3, 0, 0},
    {"affine", 23.7, 1.2e-4, -0.8e-4, -41.3, 0.9e-4, -1.5e-4},
    {"larger affine", -56.2, 3.1e-4, 2.2e-4, 37.9, -2.6e-4, 1.4e-4},
};

// Takes over the record alone: ground domain, image-to-ground flag and source stay at their
// defaults, so a test that needs them sets them on the result.
vorrask::RpcModel with_correction(const _rpc_2& rpc, const Correction& c) {
    vorrask::RpcModel m;
    m.rpc = rpc;
    m.rpc.CS0 = c.cs0, m.rpc.CSS = c.css, m.rpc.CSL = c.csl;
    m.rpc.CL0 = c.cl0, m.rpc.CLS = c.cls, m.rpc.CLL = c.cll;
    return m;
}

// Largest distance between the corrected and the folded model's projections
// (through the legacy projection) at random points of the validity volume:
// the declared ground domain, else the offsets -/+ the scales.
double random_point_error(const vorrask::RpcModel& m, const _rpc_2& folded) {
    const _rpc_2& c = m.rpc;
    // fabs keeps the low end first when a scale is negative.
    double lon[2] = {c.LONG_OFF - std::fabs(c.LONG_SCALE), c.LONG_OFF + std::fabs(c.LONG_SCALE)};
    double lat[2] = {c.LAT_OFF - std::fabs(c.LAT_SCALE), c.LAT_OFF + std::fabs(c.LAT_SCALE)};
    double h[2] = {c.HEIGHT_OFF - std::fabs(c.HEIGHT_SCALE), c.HEIGHT_OFF + std::fabs(c.HEIGHT_SCALE)};
    if (m.has_ground_domain) {
        const vorrask::GroundDomain& g = m.ground_domain;
        // Each axis is replaced separately, and only by a proper interval. A NaN bound makes the
        // comparison false, so that axis keeps the range from the offsets.
        if (g.min_lon < g.max_lon) lon[0] = g.min_lon, lon[1] = g.max_lon;
        if (g.min_lat < g.max_lat) lat[0] = g.min_lat, lat[1] = g.max_lat;
        if (g.min_h < g.max_h) h[0] = g.min_h, h[1] = g.max_h;
    }
    // A fixed seed gives the same 2000 points on each run, so a failure can be repeated.
    vorrask_sim::Random rng(7);
    auto u = [](vorrask_sim::Random& r) { return r.uniform(0.0, 1.0); };
    CLASS_RFM rfm;
    double worst = 0;
    for (int i = 0; i < 2000; ++i) {
        const double x = lon[0] + u(rng) * (lon[1] - lon[0]);
        const double y = lat[0] + u(rng) * (lat[1] - lat[0]);
        const double z = h[0] + u(rng) * (h[1] - h[0]);
        double s0, l0, s1, l1;
        rfm.BackProjectionRMF(c, &s0, &l0, x, y, z);
        rfm.BackProjectionRMF(folded, &s1, &l1, x, y, z);
        worst = std::max(worst, std::hypot(s1 - s0, l1 - l0));
    }
    return worst;
}

// Checks one fold. The argument exact is the claim the report must make, and limit_px bounds both
// the report's own maximum and the error found here independently.
void expect_folded(const vorrask::RpcModel& m, bool exact, double limit_px) {
    vorrask::FoldReport report;
    const vorrask::RpcModel f = vorrask::fold_correction(m, &report);
    EXPECT_EQ(f.rpc.CS0, 0);
    EXPECT_EQ(f.rpc.CSS, 0);
    EXPECT_EQ(f.rpc.CSL, 0);
    EXPECT_EQ(f.rpc.CL0, 0);
    EXPECT_EQ(f.rpc.CLS, 0);
    EXPECT_EQ(f.rpc.CLL, 0);
    EXPECT_EQ(report.exact, exact);
    // Guards against a report whose small errors come from having checked hardly any points.
    EXPECT_GT(report.grid_points, 100);
    EXPECT_LE(report.rms_error_px, report.max_error_px);
    EXPECT_LT(report.max_error_px, limit_px);
    // These points fall between the grid's, so they may be somewhat worse: a reported maximum of
    // 3e-4 pixels allows 6e-4 here. The added 1e-9 covers rounding when the fold is exact and the
    // maximum is close to 0.
    const double random = random_point_error(m, f.rpc);
    EXPECT_LT(random, limit_px);
    // The check grid sees the fold's error where random points do.
    EXPECT_LE(random, 2 * report.max_error_px + 1e-9);
    // The denominators are kept.
    EXPECT_EQ(std::memcmp(f.rpc.SAMP_DEN_COEFF, m.rpc.SAMP_DEN_COEFF, sizeof(f.rpc.SAMP_DEN_COEFF)), 0);
    EXPECT_EQ(std::memcmp(f.rpc.LINE_DEN_COEFF, m.rpc.LINE_DEN_COEFF, sizeof(f.rpc.LINE_DEN_COEFF)), 0);
}

TEST(Fold, ShiftGoesIntoTheOffsets) {
    const vorrask::RpcModel m = with_correction(fixtures::realistic_rpc(), kCorrections[0]);
    const vorrask::RpcModel f = vorrask::fold_correction(m);
    // A constant shift adds to the pixel just as the offset does, so one addition absorbs it and
    // the numerators can stay identical to the last bit.
    EXPECT_EQ(f.rpc.SAMP_OFF, m.rpc.SAMP_OFF + 23.7);
    EXPECT_EQ(f.rpc.LINE_OFF, m.rpc.LINE_OFF - 41.3);
    EXPECT_EQ(std::memcmp(f.rpc.SAMP_NUM_COEFF, m.rpc.SAMP_NUM_COEFF, sizeof(f.rpc.SAMP_NUM_COEFF)), 0);
    EXPECT_EQ(std::memcmp(f.rpc.LINE_NUM_COEFF, m.rpc.LINE_NUM_COEFF, sizeof(f.rpc.LINE_NUM_COEFF)), 0);
    expect_folded(m, true, 1e-9);
}

TEST(Fold, ZeroCorrectionLeavesTheModel) {
    vorrask::RpcModel m;
    m.rpc = fixtures::realistic_rpc();
    vorrask::FoldReport report;
    const vorrask::RpcModel f = vorrask::fold_correction(m, &report);
    // Compares bytes, so even a coefficient recomputed to a nearly equal value would fail.
    EXPECT_EQ(std::memcmp(&f.rpc, &m.rpc, sizeof(m.rpc)), 0);
    EXPECT_TRUE(report.exact);
    EXPECT_EQ(report.max_error_px, 0);
}

TEST(Fold, AffineIsExactWithEqualDenominators) {
    _rpc_2 rpc = fixtures::realistic_rpc();
    // With one shared denominator D, the corrected sample is a sum of multiples of both numerators
    // and of D, all over D. That sum is again a cubic with 20 coefficients, so cross terms cost
    // nothing but rounding.
    std::memcpy(rpc.LINE_DEN_COEFF, rpc.SAMP_DEN_COEFF, sizeof(rpc.LINE_DEN_COEFF));
    for (const Correction& c : kCorrections) {
        SCOPED_TRACE(c.name);
        expect_folded(with_correction(rpc, c), true, 1e-8);
    }
}

TEST(Fold, AffineWithoutCrossTermsIsExact) {
    // Without cross terms the sample becomes 12 + 1.0002 s and the line -3 + 0.9999 l. Each needs
    // just its own numerator and denominator, so unequal denominators do no harm.
    const Correction scale_only = {"scale", 12.0, 2e-4, 0, -3.0, 0, -1e-4};
    expect_folded(with_correction(fixtures::realistic_rpc(), scale_only), true, 1e-8);
}

TEST(Fold, AffineRefitsTheNumeratorsWithDifferentDenominators) {
    for (const _rpc_2& rpc : {fixtures::realistic_rpc(), fixtures::forward_view()})
        for (const Correction& c : kCorrections) {
            SCOPED_TRACE(c.name);
            // A cross term brings the other coordinate's quotient, with its different denominator,
            // into this one. No cubic over the kept denominator equals that in general, so the
            // numerators are fitted and a thousandth of a pixel is allowed. Of the three
            // corrections, the shift alone is expected to be exact.
            expect_folded(with_correction(rpc, c), c.csl == 0 && c.cls == 0, 1e-3);
        }
}

TEST(Fold, VendorModelsFoldWellUnderAThousandthOfAPixel) {
    const char* files[] = {"ikonos_tasmania_rpc.txt", "geoeye_paris_rpc.txt",
                           "ikonos_montevideo_rpc.txt", "orbview_rpc.txt",
                           "worldview3_rome.RPB", "pleiades_neo_rpc.xml"};
    int found = 0;
    for (const char* file : files) {
        const std::string path = fixtures::rpc_sample(file);
        if (path.empty()) continue;
        ++found;
        const vorrask::RpcModel model = vorrask::read_rpc(path);
        const _rpc_2& rpc = model.rpc;
        const bool equal_dens =
            std::memcmp(rpc.LINE_DEN_COEFF, rpc.SAMP_DEN_COEFF, sizeof(rpc.LINE_DEN_COEFF)) == 0;
        for (const Correction& c : kCorrections) {
            SCOPED_TRACE(std::string(file) + ", " + c.name);
            vorrask::RpcModel m = with_correction(rpc, c);
            // with_correction() saw only the record, so the file's ground domain is carried over
            // here; both the fold and the random points then use the same volume.
            m.has_ground_domain = model.has_ground_domain;
            m.ground_domain = model.ground_domain;
            // Testing csl is enough because in kCorrections the two cross terms are either both
            // zero or both non-zero.
            expect_folded(m, c.csl == 0 || equal_dens, 1e-3);
        }
    }
    if (found == 0) GTEST_SKIP() << "vendor RPC samples absent";
}

TEST(Fold, DeclaredGroundDomainIsTheVolume) {
    // A domain much smaller than the scales' box: the fit serves that domain.
    vorrask::RpcModel m = with_correction(fixtures::realistic_rpc(), kCorrections[2]);
    m.has_ground_domain = true;
    m.ground_domain = {m.rpc.LONG_OFF - 0.01, m.rpc.LONG_OFF + 0.01, m.rpc.LAT_OFF - 0.01,
                       m.rpc.LAT_OFF + 0.01, 100, 200};
    vorrask::FoldReport small, full;
    vorrask::fold_correction(m, &small);
    // The domain's numbers stay in place but no longer count once the flag is off. The correction
    // has cross terms and the denominators differ, so both folds leave a fitting error that can be
    // compared.
    m.has_ground_domain = false;
    vorrask::fold_correction(m, &full);
    EXPECT_LT(small.max_error_px, full.max_error_px);
}

TEST(Fold, ImageToGroundModelIsDroppedOnlyWhenCorrected) {
    vorrask::RpcModel m;
    m.rpc = fixtures::realistic_rpc();
    m.has_image_to_ground = true;
    EXPECT_TRUE(vorrask::fold_correction(m).has_image_to_ground);
    m = with_correction(m.rpc, kCorrections[1]);
    // The assignment above replaced the whole model, flag included, so it has to be set again or
    // the check below would pass without testing anything.
    m.has_image_to_ground = true;
    EXPECT_FALSE(vorrask::fold_correction(m).has_image_to_ground);
}

TEST(Fold, NonFiniteCorrectionIsRefused) {
    for (double bad : {std::nan(""), HUGE_VAL}) {
        vorrask::RpcModel m = with_correction(fixtures::realistic_rpc(), kCorrections[1]);
        m.rpc.CLS = bad;
        // The message has to name both the model's source and the offending field, so that a user
        // with many images can find the bad value.
        m.source = "image7.rpc";
        try {
            vorrask::fold_correction(m);
            ADD_FAILURE() << "no error";
        } catch (const vorrask::Error& e) {
            EXPECT_NE(std::string(e.what()).find("image7.rpc"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("CLS"), std::string::npos) << e.what();
        }
    }
}

// The numerator fit with a fixed denominator recovers a numerator that fits
// exactly.
TEST(NumeratorFit, RecoversAnExactNumerator) {
    // Takes the line numerator over the sample denominator: the fit has to work for whatever
    // denominator it is given, not just for the pair in a record.
    const _rpc_2 r = fixtures::realistic_rpc();
    std::vector<double> terms, x;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 9; ++j)
            for (int i = 0; i < 9; ++i) {
                // Nine steps of 0.25 in two coordinates and five of 0.5 in the third cover -1 to
                // 1, giving 405 points. Their terms lie end to end in one vector, 20 to a point,
                // in the same order as x.
                const vorrask::detail::Normalised n = {-1 + j / 4.0, -1 + i / 4.0, -1 + k / 2.0};
                double t[20];
                vorrask::detail::rpc_terms(n, t);
                terms.insert(terms.end(), t, t + 20);
                x.push_back(vorrask::detail::polynomial(r.LINE_NUM_COEFF, n) /
                            vorrask::detail::polynomial(r.SAMP_DEN_COEFF, n));
            }
    double num[20];
    ASSERT_TRUE(vorrask::detail::fit_numerator(terms, x, r.SAMP_DEN_COEFF, num));
    for (int k = 0; k < 20; ++k) EXPECT_NEAR(num[k], r.LINE_NUM_COEFF[k], 1e-12) << k;
}

TEST(NumeratorFit, ThreeHeightLayersLeaveTheCubicHeightTermUndetermined) {
    const _rpc_2 r = fixtures::realistic_rpc();
    std::vector<double> terms, x;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 9; ++j)
            for (int i = 0; i < 9; ++i) {
                // The layers lie at -1, 0 and 1, where h cubed equals h. The two terms are then
                // the same column of the fit, and only the sum of their coefficients is
                // determined.
                const vorrask::detail::Normalised n = {-1 + j / 4.0, -1 + i / 4.0, -1 + k * 1.0};
                double t[20];
                vorrask::detail::rpc_terms(n, t);
                terms.insert(terms.end(), t, t + 20);
                // A constant is matched exactly by half the denominator, so the refusal must come
                // from the layout of the points and not from values that fit badly.
                x.push_back(0.5);
            }
    double num[20];
    EXPECT_FALSE(vorrask::detail::fit_numerator(terms, x, r.SAMP_DEN_COEFF, num));
}

}  // namespace

// The rational function model: projection, polynomial partials, ground
// partials and the normalised observation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/model.h"
#include "rfm/vorrask.h"

namespace {

using vorrask::detail::Normalised;

// The terms t_0..t_19 written out one by one, independent of the nested form.
void terms(double P, double L, double H, double t[20]) {
    // P, L and H are the normalised latitude, longitude and height. A product's place in this list
    // is the index of its coefficient, so t_4 is L * P and t_10 is P * L * H; moving an entry
    // would pair coefficients with the wrong products.
    const double list[20] = {1,         L,         P,         H,         L * P,
                             L * H,     P * H,     L * L,     P * P,     H * H,
                             P * L * H, L * L * L, L * P * P, L * H * H, L * L * P,
                             P * P * P, P * H * H, L * L * H, P * P * H, H * H * H};
    // t is a pointer here in spite of the [20] in its declaration, so the size has to come from
    // list; sizeof(t) would copy a single pointer's worth of bytes.
    std::memcpy(t, list, sizeof(list));
}

double term_sum(const double* c, const double t[20]) {
    double s = 0;
    for (int k = 0; k < 20; ++k) s += c[k] * t[k];
    return s;
}

// Reference projection term by term, with the record's correction.
void reference_projection(const _rpc_2& r, double lon, double lat, double h, double* sample,
                          double* line) {
    double t[20];
    terms((lat - r.LAT_OFF) / r.LAT_SCALE, (lon - r.LONG_OFF) / r.LONG_SCALE,
          (h - r.HEIGHT_OFF) / r.HEIGHT_SCALE, t);
    const double s = term_sum(r.SAMP_NUM_COEFF, t) / term_sum(r.SAMP_DEN_COEFF, t) * r.SAMP_SCALE +
                     r.SAMP_OFF;
    // Both uncorrected values are complete before the correction mixes them, since each output
    // depends on both. With the values of with_correction(), s = 1000 and l = 2000 give sample =
    // 7.5 + 1000.3 - 0.16 = 1007.64 and line = -3.25 + 0.21 + 1999.74 = 1996.70.
    const double l = term_sum(r.LINE_NUM_COEFF, t) / term_sum(r.LINE_DEN_COEFF, t) * r.LINE_SCALE +
                     r.LINE_OFF;
    *sample = r.CS0 + (1 + r.CSS) * s + r.CSL * l;
    *line = r.CL0 + r.CLS * s + (1 + r.CLL) * l;
}

// Ground points spread over a record's footprint and height range.
std::vector<std::array<double, 3>> ground_grid(const _rpc_2& r) {
    // 9 x 9 x 5 = 405 points, each stored as longitude, latitude, height. The outermost ones lie
    // at 4 * 0.24 = 0.96 of the latitude and longitude scales and 2 * 0.45 = 0.9 of the height
    // scale, so the normalised coordinates stay within -1 to 1; the middle point is the offsets
    // themselves.
    std::vector<std::array<double, 3>> points;
    for (int i = -4; i <= 4; ++i)
        for (int j = -4; j <= 4; ++j)
            for (int k = -2; k <= 2; ++k)
                points.push_back({r.LONG_OFF + 0.24 * j * r.LONG_SCALE,
                                  r.LAT_OFF + 0.24 * i * r.LAT_SCALE,
                                  r.HEIGHT_OFF + 0.45 * k * r.HEIGHT_SCALE});
    return points;
}

_rpc_2 with_correction(_rpc_2 r) {
    r.CL0 = -3.25;
    r.CLS = 2.1e-4;
    r.CLL = -1.3e-4;
    r.CS0 = 7.5;
    r.CSS = 3.0e-4;
    r.CSL = -0.8e-4;
    return r;
}

// The records given, and a real vendor record where the samples are present.
std::vector<_rpc_2> with_vendor_record(std::vector<_rpc_2> records) {
    const std::string path = fixtures::rpc_sample("ikonos_tasmania_rpc.txt");
    _rpc_2 r;
    // r has no defined contents until the reader fills it, so it joins the list only after a
    // result of 1. An empty path stops the condition before the reader is called.
    if (!path.empty() && CLASS_RFM().ReadRPCParameters(path.c_str(), &r) == 1) records.push_back(r);
    // The count of 4 takes for granted that the caller passed three records; a call with another
    // number has to change this check too.
    EXPECT_TRUE(path.empty() || records.size() == 4) << "vendor sample unreadable: " << path;
    return records;
}

}  // namespace

TEST(Projection, AgreesWithTermByTermEvaluationWithAndWithoutCorrection) {
    CLASS_RFM rfm;
    for (const _rpc_2& r : {fixtures::realistic_rpc(), with_correction(fixtures::forward_view())}) {
        for (const auto& g : ground_grid(r)) {
            double s, l, rs, rl;
            EXPECT_EQ(rfm.BackProjectionRMF(r, &s, &l, g[0], g[1], g[2]), 1);
            reference_projection(r, g[0], g[1], g[2], &rs, &rl);
            EXPECT_NEAR(s, rs, 1e-8);
            EXPECT_NEAR(l, rl, 1e-8);
        }
    }
}

TEST(Projection, VendorRecordsAgreeWithTermByTermEvaluation) {
    const std::string path = fixtures::rpc_sample("ikonos_montevideo_rpc.txt");
    if (path.empty()) GTEST_SKIP() << "vendor RPC samples absent";
    CLASS_RFM rfm;
    _rpc_2 r;
    ASSERT_EQ(rfm.ReadRPCParameters(path.c_str(), &r), 1);
    for (const auto& g : ground_grid(r)) {
        double s, l, rs, rl;
        rfm.BackProjectionRMF(r, &s, &l, g[0], g[1], g[2]);
        reference_projection(r, g[0], g[1], g[2], &rs, &rl);
        EXPECT_NEAR(s, rs, 1e-7);
        EXPECT_NEAR(l, rl, 1e-7);
    }
}

TEST(Projection, AtTheOffsetsEveryPolynomialIsItsConstantTerm) {
    const _rpc_2 r = fixtures::realistic_rpc();
    double s, l;
    CLASS_RFM().BackProjectionRMF(r, &s, &l, r.LONG_OFF, r.LAT_OFF, r.HEIGHT_OFF);
    // At the offsets P = L = H = 0, so all terms but t_0 = 1 vanish and each ratio is a quotient
    // of two constants. The expected values leave out the correction, so the record's six
    // correction fields have to be zero.
    EXPECT_DOUBLE_EQ(s, r.SAMP_OFF + r.SAMP_SCALE * r.SAMP_NUM_COEFF[0] / r.SAMP_DEN_COEFF[0]);
    EXPECT_DOUBLE_EQ(l, r.LINE_OFF + r.LINE_SCALE * r.LINE_NUM_COEFF[0] / r.LINE_DEN_COEFF[0]);
}

TEST(Projection, EachCorrectionParameterMovesWhatItShould) {
    // A record whose model gives line_rpc = 1000 and samp_rpc = 2000 at its
    // offsets, so that the factors' effects are round numbers.
    _rpc_2 base = fixtures::realistic_rpc();
    // The projection at the offsets is scale * num[0] / den[0] + offset. The denominator is left
    // out here, so den[0] has to be 1 in both ratios; the two ASSERT_NEAR checks below confirm it
    // before any case runs.
    base.LINE_OFF = 1000 - base.LINE_SCALE * base.LINE_NUM_COEFF[0];
    base.SAMP_OFF = 2000 - base.SAMP_SCALE * base.SAMP_NUM_COEFF[0];
    struct Case {
        double _rpc_2::*field;
        double value;
        double dsample;
        double dline;
    };
    // Each row is a field, its value and the expected shift of sample and line. CSL multiplies the
    // line: 0.001 * 1000 = 1.0 in the sample; CSS multiplies the sample: 0.001 * 2000 = 2.0. CLS
    // and CLL do the same for the line, with 2.0 and 1.0.
    const Case cases[] = {
        {&_rpc_2::CS0, 2.5, 2.5, 0},     {&_rpc_2::CL0, -1.5, 0, -1.5},
        {&_rpc_2::CSL, 0.001, 1.0, 0},   {&_rpc_2::CSS, 0.001, 2.0, 0},
        {&_rpc_2::CLS, 0.001, 0, 2.0},   {&_rpc_2::CLL, 0.001, 0, 1.0},
    };
    CLASS_RFM rfm;
    double s0, l0;
    rfm.BackProjectionRMF(base, &s0, &l0, base.LONG_OFF, base.LAT_OFF, base.HEIGHT_OFF);
    ASSERT_NEAR(s0, 2000, 1e-9);
    ASSERT_NEAR(l0, 1000, 1e-9);
    for (const Case& c : cases) {
        _rpc_2 r = base;
        r.*c.field = c.value;
        double s, l;
        rfm.BackProjectionRMF(r, &s, &l, r.LONG_OFF, r.LAT_OFF, r.HEIGHT_OFF);
        EXPECT_NEAR(s - s0, c.dsample, 1e-9);
        EXPECT_NEAR(l - l0, c.dline, 1e-9);
    }
}

TEST(Projection, DegenerateRecordsGiveNonFiniteOutputsAndResultOne) {
    // Three ways to divide by zero: all scales and denominators, the latitude scale alone, and the
    // denominators alone. The result is still 1, so a caller has to test the outputs to notice a
    // degenerate record.
    _rpc_2 zero;
    std::memset(&zero, 0, sizeof(zero));
    _rpc_2 zero_scale = fixtures::realistic_rpc();
    zero_scale.LAT_SCALE = 0;
    _rpc_2 zero_den = fixtures::realistic_rpc();
    std::memset(zero_den.LINE_DEN_COEFF, 0, sizeof(zero_den.LINE_DEN_COEFF));
    std::memset(zero_den.SAMP_DEN_COEFF, 0, sizeof(zero_den.SAMP_DEN_COEFF));
    CLASS_RFM rfm;
    for (const _rpc_2& r : {zero, zero_scale, zero_den}) {
        // Both start finite, so an output that the call left unwritten would fail the checks
        // below.
        double s = 0, l = 0;
        EXPECT_EQ(rfm.BackProjectionRMF(r, &s, &l, 108.95, 34.25, 100), 1);
        EXPECT_FALSE(std::isfinite(s));
        EXPECT_FALSE(std::isfinite(l));
    }
    double s = 0, l = 0;
    EXPECT_EQ(rfm.BackProjectionRMF(fixtures::realistic_rpc(), &s, &l, NAN, 34.25, INFINITY), 1);
    EXPECT_TRUE(std::isnan(s));
    EXPECT_TRUE(std::isnan(l));
}

TEST(Projection, TheFirstOutputAlwaysReceivesTheSample) {
    const _rpc_2 r = fixtures::realistic_rpc();
    double a, b, c, d;
    CLASS_RFM rfm;
    rfm.BackProjectionRMF(r, &a, &b, 108.97, 34.23, 250);
    rfm.BackProjectionRMF(r, &d, &c, 108.97, 34.23, 250);
    EXPECT_EQ(a, d);
    EXPECT_EQ(b, c);
    EXPECT_GT(a, r.SAMP_OFF);  // east of the centre: larger sample
    EXPECT_GT(b, r.LINE_OFF);  // south of the centre: larger line
}

// --- partial derivatives -------------------------------------------------

TEST(PolynomialPartials, SingleTermsGiveTheirExactDerivatives) {
    const Normalised n{0.3, -0.7, 0.45};
    const double P = n.P, L = n.L, H = n.H;
    struct Case {
        int k;
        double dP, dL, dH;
    };
    // The columns are the derivatives by P, L and H in that order, while t_1 is L and t_2 is P.
    // For example t_12 = L * P * P gives 2 * L * P, P * P and 0.
    const Case cases[] = {
        {0, 0, 0, 0},           {1, 0, 1, 0},           {2, 1, 0, 0},
        {3, 0, 0, 1},           {4, L, P, 0},           {5, 0, H, L},
        {6, H, 0, P},           {7, 0, 2 * L, 0},       {8, 2 * P, 0, 0},
        {9, 0, 0, 2 * H},       {10, L * H, P * H, P * L}, {11, 0, 3 * L * L, 0},
        {12, 2 * L * P, P * P, 0}, {13, 0, H * H, 2 * L * H}, {14, L * L, 2 * L * P, 0},
        {15, 3 * P * P, 0, 0},  {16, H * H, 0, 2 * P * H}, {17, 0, 2 * L * H, L * L},
        {18, 2 * P * H, 0, P * P}, {19, 0, 0, 3 * H * H},
    };
    for (const Case& c : cases) {
        double coeff[20] = {};
        // With one coefficient set to 1 the polynomial is the single term t_k. Derivatives are
        // linear in the coefficients, so the twenty rows together cover every coefficient's
        // contribution.
        coeff[c.k] = 1;
        const vorrask::detail::PolyPartials d = vorrask::detail::polynomial_partials(coeff, n);
        EXPECT_DOUBLE_EQ(d.dP, c.dP) << "term " << c.k;
        EXPECT_DOUBLE_EQ(d.dL, c.dL) << "term " << c.k;
        EXPECT_DOUBLE_EQ(d.dH, c.dH) << "term " << c.k;
    }
}

TEST(PolynomialPartials, AtTheOriginThePartialsAreTheLinearCoefficients) {
    const _rpc_2 r = fixtures::realistic_rpc();
    const vorrask::detail::PolyPartials d = vorrask::detail::polynomial_partials(r.LINE_NUM_COEFF, {0, 0, 0});
    // The derivatives of the quadratic and cubic terms keep a factor of 0 here. Note that latitude
    // has index 2 and longitude index 1.
    EXPECT_EQ(d.dP, r.LINE_NUM_COEFF[2]);
    EXPECT_EQ(d.dL, r.LINE_NUM_COEFF[1]);
    EXPECT_EQ(d.dH, r.LINE_NUM_COEFF[3]);
}

TEST(RatioPartials, QuotientRuleOnADenominatorTerm) {
    // Numerator 1, denominator 1 + 0.1 t_k: the ratio's partial is
    // -0.1 dt_k/dX / (1 + 0.1 t_k)^2.
    _rpc_2 r;
    std::memset(&r, 0, sizeof(r));
    r.LAT_SCALE = r.LONG_SCALE = r.HEIGHT_SCALE = 1;
    r.LINE_NUM_COEFF[0] = 1;
    r.LINE_DEN_COEFF[0] = 1;
    r.LINE_DEN_COEFF[10] = 0.1;  // P*L*H
    // The sample ratio is the constant 1 / 1. Without these two lines it would be 0 / 0, and the
    // check for a zero partial at the end would see NaN.
    r.SAMP_NUM_COEFF[0] = 1;
    r.SAMP_DEN_COEFF[0] = 1;
    const double P = 0.4, L = -0.6, H = 0.8;
    const vorrask::detail::ModelAt m = vorrask::detail::model_at(r, P, L, H);
    // Here P * L * H = -0.192, so den = 0.9808 and the partial by latitude is -0.1 * (-0.48) /
    // 0.96197, about 0.0499.
    const double den = 1 + 0.1 * P * L * H;
    EXPECT_NEAR(m.dline.lat, -0.1 * L * H / (den * den), 1e-15);
    EXPECT_NEAR(m.dline.lon, -0.1 * P * H / (den * den), 1e-15);
    EXPECT_NEAR(m.dline.h, -0.1 * P * L / (den * den), 1e-15);
    EXPECT_EQ(m.dsamp.lat, 0);
}

TEST(RatioPartials, HalvingTheLatitudeScaleDoublesThePartialPerDegree) {
    _rpc_2 r = fixtures::realistic_rpc();
    const vorrask::detail::Normalised n{0.2, -0.3, 0.1};
    // model_at gets the normalised point and not degrees, so P stays the same when the scale
    // changes and only the factor 1 / LAT_SCALE of the chain rule differs.
    const vorrask::detail::ModelAt a = vorrask::detail::model_at(r, n);
    r.LAT_SCALE *= 0.5;
    const vorrask::detail::ModelAt b = vorrask::detail::model_at(r, n);
    EXPECT_DOUBLE_EQ(b.dline.lat, 2 * a.dline.lat);
    EXPECT_DOUBLE_EQ(b.dsamp.lat, 2 * a.dsamp.lat);
    EXPECT_DOUBLE_EQ(b.dline.lon, a.dline.lon);
}

TEST(RatioPartials, AgreeWithCentralDifferencesOnRealisticRecords) {
    const std::vector<_rpc_2> records =
        with_vendor_record({fixtures::realistic_rpc(), fixtures::forward_view(), fixtures::backward_view()});
    for (const _rpc_2& r : records) {
        const double step[3] = {1e-6, 1e-6, 1e-2};  // degrees, degrees, metres
        for (const auto& g : ground_grid(r)) {
            const double lat = g[1], lon = g[0], h = g[2];
            const vorrask::detail::ModelAt m = vorrask::detail::model_at(r, lat, lon, h);
            const double analytic_line[3] = {m.dline.lat, m.dline.lon, m.dline.h};
            const double analytic_samp[3] = {m.dsamp.lat, m.dsamp.lon, m.dsamp.h};
            for (int axis = 0; axis < 3; ++axis) {
                double plus[3] = {lat, lon, h}, minus[3] = {lat, lon, h};
                plus[axis] += step[axis];
                minus[axis] -= step[axis];
                const vorrask::detail::Ratios rp = vorrask::detail::ratios(r, vorrask::detail::normalise(r, plus[0], plus[1], plus[2]));
                const vorrask::detail::Ratios rm = vorrask::detail::ratios(r, vorrask::detail::normalise(r, minus[0], minus[1], minus[2]));
                const double fd_line = (rp.line - rm.line) / (2 * step[axis]);
                const double fd_samp = (rp.samp - rm.samp) / (2 * step[axis]);
                EXPECT_NEAR(analytic_line[axis], fd_line, 1e-6 * (1 + std::fabs(fd_line)));
                EXPECT_NEAR(analytic_samp[axis], fd_samp, 1e-6 * (1 + std::fabs(fd_samp)));
            }
        }
    }
}

TEST(ModelAt, ValuesAreThoseOfTheProjection) {
    const _rpc_2 r = fixtures::backward_view();
    for (const auto& g : ground_grid(r)) {
        double s, l;
        CLASS_RFM().BackProjectionRMF(r, &s, &l, g[0], g[1], g[2]);
        const vorrask::detail::ModelAt m = vorrask::detail::model_at(r, g[1], g[0], g[2]);
        const vorrask::detail::ImagePoint p = vorrask::detail::model_pixels(r, m.value);
        // Exact equality: model_at followed by model_pixels has to round just as the projection
        // does, so a change to the order of operations in one must be made in the other as well.
        EXPECT_EQ(p.samp, s);
        EXPECT_EQ(p.line, l);
    }
}

// The lanes evaluate the four polynomials side by side; the ratios must keep
// the bits of the scalar nested form, inside the footprint and far outside,
// and the variants (lanes formed once or per call, with or without the
// height column) must agree with each other.
TEST(ModelAt, LanesKeepTheBitsOfTheScalarForm) {
    const std::vector<_rpc_2> records = with_vendor_record(
        {fixtures::realistic_rpc(), with_correction(fixtures::forward_view()), fixtures::backward_view()});
    // Comparing bytes tells 0.0 from -0.0 and accepts two NaNs with the same bits, neither of
    // which == does.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
    for (const _rpc_2& r : records) {
        vorrask::detail::ModelLanes lanes;
        // Prepared once per record and read by the calls for a and b; c goes through the record
        // instead and has to give the same bytes.
        vorrask::detail::prepare_lanes(r, &lanes);
        for (const double spread : {1.0, 7.0})
            for (const auto& g : ground_grid(r)) {
                // A spread of 7 carries latitude and longitude out to 7 * 0.96 = 6.72 in
                // normalised units, where their cubes are 343 times larger; height keeps its
                // range.
                const double lat = r.LAT_OFF + spread * (g[1] - r.LAT_OFF);
                const double lon = r.LONG_OFF + spread * (g[0] - r.LONG_OFF);
                const Normalised n = vorrask::detail::normalise(r, lat, lon, g[2]);
                const double line = vorrask::detail::polynomial(r.LINE_NUM_COEFF, n) /
                                    vorrask::detail::polynomial(r.LINE_DEN_COEFF, n);
                const double samp = vorrask::detail::polynomial(r.SAMP_NUM_COEFF, n) /
                                    vorrask::detail::polynomial(r.SAMP_DEN_COEFF, n);
                const vorrask::detail::ModelAt a = vorrask::detail::model_at(lanes, n);
                const vorrask::detail::ModelAt b =
                    vorrask::detail::model_at(lanes, n, vorrask::detail::HeightColumn::kWithout);
                const vorrask::detail::ModelAt c = vorrask::detail::model_at(r, n);
                ASSERT_TRUE(same(a.value.line, line) && same(a.value.samp, samp));
                // The whole object is compared, which works as long as ModelAt has no padding
                // bytes; a new member that brings padding calls for a comparison by member.
                ASSERT_EQ(std::memcmp(&a, &c, sizeof(a)), 0);
                ASSERT_TRUE(same(b.value.line, line) && same(b.value.samp, samp));
                ASSERT_TRUE(same(b.dline.lat, a.dline.lat) && same(b.dline.lon, a.dline.lon));
                ASSERT_TRUE(same(b.dsamp.lat, a.dsamp.lat) && same(b.dsamp.lon, a.dsamp.lon));
                EXPECT_EQ(b.dline.h, 0.0);
                EXPECT_EQ(b.dsamp.h, 0.0);
            }
    }
}

// --- normalised observation ------------------------------------------------

TEST(NormalisedObservation, WithoutCorrectionItOnlyNormalises) {
    const _rpc_2 r = fixtures::realistic_rpc();
    const vorrask::detail::Observation o = vorrask::detail::normalised_observation(r, 1234.5, 8765.25);
    EXPECT_DOUBLE_EQ(o.samp_n, (1234.5 - r.SAMP_OFF) / r.SAMP_SCALE);
    EXPECT_DOUBLE_EQ(o.line_n, (8765.25 - r.LINE_OFF) / r.LINE_SCALE);
}

TEST(NormalisedObservation, InvertsTheCorrectionOfAProjectedPoint) {
    const _rpc_2 r = with_correction(fixtures::forward_view());
    for (const auto& g : ground_grid(r)) {
        double s, l;
        CLASS_RFM().BackProjectionRMF(r, &s, &l, g[0], g[1], g[2]);
        const vorrask::detail::Observation o = vorrask::detail::normalised_observation(r, s, l);
        const vorrask::detail::Ratios q = vorrask::detail::ratios(r, vorrask::detail::normalise(r, g[1], g[0], g[2]));
        // The round trip goes from ground to corrected pixels and back to the bare ratios. The
        // tolerance is in normalised units: with a scale of 10000 pixels, 1e-13 is 1e-9 pixel.
        EXPECT_NEAR(o.samp_n, q.samp, 1e-13);
        EXPECT_NEAR(o.line_n, q.line, 1e-13);
    }
}

TEST(NormalisedObservation, SingularCorrectionGivesNonFiniteValues) {
    _rpc_2 r = fixtures::realistic_rpc();
    r.CLL = 1;  // (1 + CLL)(1 + CSS) = 2 = CSL * CLS
    r.CSS = 0;
    r.CSL = 4;
    r.CLS = 0.5;
    // The factors are exact in binary, so both products are exactly 2 and their difference is
    // exactly 0; a near miss could give huge but finite values.
    const vorrask::detail::Observation o = vorrask::detail::normalised_observation(r, 100, 200);
    EXPECT_FALSE(std::isfinite(o.samp_n));
    EXPECT_FALSE(std::isfinite(o.line_n));
}

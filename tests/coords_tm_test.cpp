// Transverse Mercator projection and its numeric routines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "coords/angle_units.h"
#include "coords/national.h"
#include "coords/tm.h"
#include "coords_test_support.h"
#include "rfm/vorrask.h"

using coords_test::MessageCapture;
using coords_test::StateGuard;
using vorrask::detail::TM_PARAMETER;

namespace {

using vorrask::detail::kHalfPi;
using vorrask::detail::kPi;
using vorrask::detail::kTwoPi;
// Fed to the projection and the numeric routines further down to pin what they do with arguments
// that are not finite.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The national grid of datum 2050, 6 degree zone 20 (central meridian 117).
class NationalTm : public testing::Test {
protected:
    // The order matters: the first call selects the zone's national parameters, the second derives
    // TM_PARAMETER for that zone. A failed ASSERT here keeps the test body from running on a
    // half-prepared state.
    void SetUp() override {
        ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 20), 1);
        ASSERT_EQ(TM_Projection_Init(), 1);
    }
    // As a member it is constructed before SetUp runs and destroyed after the test body, so it
    // saves the state from before the zone was selected. Tests of this fixture may therefore
    // overwrite fields of TM_PARAMETER without cleaning up.
    StateGuard guard_;
};

// Equal axes give zero eccentricity, which sets the SPHERE flag and selects the spherical
// formulas. The set is returned by value: a test either assigns it to TM_PARAMETER, and then needs
// a StateGuard, or passes it straight to tm_forward and tm_inverse.
vorrask::detail::TM_PARAMETER_RECORD sphere_zone() {
    // Catalogue sphere, central meridian 0.
    return vorrask::detail::tm_parameter_from_axes(6370997.0, 6370997.0, 1.0, 0.0, 0.0, 0.0, 0.0);
}

}  // namespace

TEST_F(NationalTm, InitDerivesConstantsFromAxes) {
    // The constants are compared with EXPECT_EQ, so the expected value squares the axis ratio by a
    // product. An algebraically equal form could round differently in the last bit.
    const double ratio = 6356863.019 / 6378245.0;
    const double es = 1.0 - ratio * ratio;
    EXPECT_EQ(TM_PARAMETER.ECC_SQ, es);
    EXPECT_EQ(TM_PARAMETER.SECOND_ECC_SQ, es / (1.0 - es));
    EXPECT_EQ(TM_PARAMETER.SEMI_MAJOR, 6378245.0);
    EXPECT_EQ(TM_PARAMETER.SCALE_FACTOR, 1.0);
    // The meridian of a 6 degree zone is 6 * zone - 3, here 6 * 20 - 3 = 117.
    EXPECT_EQ(TM_PARAMETER.CENTRAL_MERIDIAN, 117.0 * vorrask::detail::kDegToRad);
    // The easting carries the zone number in its millions: 20 * 1000000 + 500000.
    EXPECT_EQ(TM_PARAMETER.FALSE_EASTING, 20500000.0);
    EXPECT_EQ(TM_PARAMETER.FALSE_NORTHING, 0.0);
    EXPECT_EQ(TM_PARAMETER.MERIDIAN_ORIGIN, 0.0);
    EXPECT_EQ(TM_PARAMETER.SPHERE, 0);
}

// The meridian series reproduces the quarter meridian of both ellipsoids
// (Krassovsky 10002137.50 m, WGS 84 10001965.73 m).
TEST(MeridianDistance, QuarterMeridians) {
    struct Case {
        double a, b, quarter;
    };
    for (const Case& c : {Case{6378245.0, 6356863.019, 10002137.50},
                          Case{6378137.0, 6356752.314, 10001965.73}}) {
        const auto p = vorrask::detail::tm_parameter_from_axes(c.a, c.b, 1.0, 0.0, 0.0, 0.0, 0.0);
        // Meridian_Distance works for a semi-major axis of 1, so its result is multiplied by a to
        // get metres.
        const double quarter = c.a * vorrask::detail::Meridian_Distance(p.MERIDIAN_C0, p.MERIDIAN_C1,
                                                                p.MERIDIAN_C2, p.MERIDIAN_C3,
                                                                kHalfPi);
        EXPECT_NEAR(quarter, c.quarter, 0.02) << c.a;
    }
    // With made-up coefficients, this shows that the zero at the equator does not depend on an
    // ellipsoid's values.
    EXPECT_EQ(vorrask::detail::Meridian_Distance(1.0, 0.5, 0.25, 0.125, 0.0), 0.0);
}

// The meridian is read from the parameter set, so the longitude offset is exactly zero and the
// results can be compared without a tolerance. The outputs start at -1 so that a value left
// unwritten would fail.
TEST_F(NationalTm, OriginMapsToFalseEastingExactly) {
    const double lambda0 = TM_PARAMETER.CENTRAL_MERIDIAN;
    double x = -1.0, y = -1.0;
    ASSERT_EQ(TM_Projection_Forward(lambda0, 0.0, &x, &y), 1);
    EXPECT_EQ(x, 20500000.0);
    EXPECT_EQ(y, 0.0);
    double lon = -1.0, lat = -1.0;
    ASSERT_EQ(TM_Projection_Inverse(20500000.0, 0.0, &lon, &lat), 1);
    EXPECT_EQ(lon, lambda0);
    EXPECT_EQ(lat, 0.0);
}

TEST(NationalTmZone13, OriginMapsToFalseEastingExactly) {
    StateGuard guard;
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 13), 1);
    ASSERT_EQ(TM_Projection_Init(), 1);
    double x = -1.0, y = -1.0;
    // This is 75 degrees in radians, the meridian of zone 13 (6 * 13 - 3). It has to equal the
    // stored meridian to the last bit, because the inverse below is expected to return exactly
    // this number.
    ASSERT_EQ(TM_Projection_Forward(1.3089969389957472, 0.0, &x, &y), 1);
    EXPECT_EQ(x, 13500000.0);
    EXPECT_EQ(y, 0.0);
    double lon = -1.0, lat = -1.0;
    ASSERT_EQ(TM_Projection_Inverse(13500000.0, 0.0, &lon, &lat), 1);
    EXPECT_EQ(lon, 1.3089969389957472);
    EXPECT_EQ(lat, 0.0);
}

// Grid coordinates of PROJ's tmerc on the same axes and zone (Krassovsky,
// central meridian 117, false easting 20500000, scale 1).
TEST_F(NationalTm, AgreesWithIndependentProjection) {
    struct Case {
        double lon, lat, x, y;
    };
    // One point 2.5 degrees east of the meridian, one 2.4 degrees west, and one on it, whose
    // easting must be the plain false easting.
    const Case cases[] = {
        {119.5, 40.2, 20712875.4664, 4454813.7507},
        {114.6, 23.1, 20254073.2746, 2557679.2041},
        {117.0, 53.5, 20500000.0000, 5930369.9096},
    };
    for (const Case& c : cases) {
        double x = 0.0, y = 0.0;
        ASSERT_EQ(TM_Projection_Forward(c.lon * vorrask::detail::kDegToRad, c.lat * vorrask::detail::kDegToRad,
                                        &x, &y), 1);
        EXPECT_NEAR(x, c.x, 0.005) << c.lon << " " << c.lat;
        EXPECT_NEAR(y, c.y, 0.005) << c.lon << " " << c.lat;
    }
}

TEST_F(NationalTm, ForwardThenInverseReturnsThePoint) {
    // The step 0.75 is exact in binary, so the loop meets both the meridian and the zone edges at
    // 3 degrees. The latitudes start south of the equator to cover negative northings too.
    for (double dlon = -3.0; dlon <= 3.0; dlon += 0.75) {
        for (double lat = -10.0; lat <= 60.0; lat += 7.0) {
            const double lon = (117.0 + dlon) * vorrask::detail::kDegToRad;
            const double phi = lat * vorrask::detail::kDegToRad;
            double x = 0.0, y = 0.0, lon2 = 0.0, phi2 = 0.0;
            ASSERT_EQ(TM_Projection_Forward(lon, phi, &x, &y), 1);
            ASSERT_EQ(TM_Projection_Inverse(x, y, &lon2, &phi2), 1);
            // 1e-9 radians is about 6 mm on the ground.
            EXPECT_NEAR(lon2, lon, 1e-9) << dlon << " " << lat;
            EXPECT_NEAR(phi2, phi, 1e-9) << dlon << " " << lat;
        }
    }
}

// A northing beyond the quarter meridian puts the footpoint past the pole.
TEST_F(NationalTm, FootpointPastThePoleGivesThePole) {
    double lon = 0.0, lat = 0.0;
    // 10500000 m exceeds the quarter meridian of about 10002137 m. The 100 km easting offset has
    // no effect, since a pole has no longitude of its own and the central meridian is returned.
    // The sign of the northing offset picks the pole.
    ASSERT_EQ(TM_Projection_Inverse(20600000.0, 10500000.0, &lon, &lat), 1);
    EXPECT_EQ(lat, kHalfPi);
    EXPECT_EQ(lon, TM_PARAMETER.CENTRAL_MERIDIAN);
    ASSERT_EQ(TM_Projection_Inverse(20400000.0, -10500000.0, &lon, &lat), 1);
    EXPECT_EQ(lat, -kHalfPi);
    EXPECT_EQ(lon, TM_PARAMETER.CENTRAL_MERIDIAN);
}

// With the origin past the pole, the origin's own northing is the pole
// case with y - FN = 0, which counts as north.
TEST(TmKernel, PoleCaseAtZeroOffsetIsNorth) {
    // 1.6 radians is about 91.7 degrees, just past the pole. At zero offset the footpoint is the
    // origin latitude itself, yet -1.6 also gives the north pole: the sign of y - FN decides, not
    // that of the latitude.
    for (double origin : {1.6, -1.6}) {
        const auto p = vorrask::detail::tm_parameter_from_axes(6378137.0, 6356752.314, 1.0, 0.5, origin,
                                                       0.0, 1000.0);
        double lon = 0.0, lat = 0.0;
        ASSERT_EQ(vorrask::detail::tm_inverse(p, vorrask::detail::kTmMessageBox, 0.0, 1000.0, &lon, &lat), 1);
        EXPECT_EQ(lat, kHalfPi) << origin;
        EXPECT_EQ(lon, 0.5) << origin;
    }
}

// The footpoint iteration contracts for every real ellipsoid, so a
// parameter set with an oversized series term stands in for a footpoint
// that does not settle within 7 steps.
TEST_F(NationalTm, FootpointThatDoesNotConvergeIsRefused) {
    MessageCapture capture;
    // Changed after SetUp, so the rest of the set is still that of zone 20.
    TM_PARAMETER.MERIDIAN_C1 = 2.0;
    double lon = 7.0, lat = 8.0;
    EXPECT_EQ(TM_Projection_Inverse(20500000.0, 3000000.0, &lon, &lat), 95);
    // On a refusal the outputs keep the values the caller put there.
    EXPECT_EQ(lon, 7.0);
    EXPECT_EQ(lat, 8.0);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Latitude failed to converge in TM-INVERSE");
}

TEST_F(NationalTm, NonFiniteInputGivesNonFiniteOutput) {
    MessageCapture capture;
    double x = 0.0, y = 0.0;
    // Non-finite input is not an error: the call returns 1 and the caller has to look at the
    // results.
    EXPECT_EQ(TM_Projection_Forward(kNaN, 0.5, &x, &y), 1);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_EQ(TM_Projection_Forward(kInf, 0.5, &x, &y), 1);
    EXPECT_FALSE(std::isfinite(x));
    double lon = 0.0, lat = 0.0;
    // A NaN footpoint does not count as a failure to converge, so the result is 1 and not 95.
    EXPECT_EQ(TM_Projection_Inverse(kNaN, kNaN, &lon, &lat), 1);
    EXPECT_TRUE(std::isnan(lon));
    EXPECT_TRUE(std::isnan(lat));
    // The ellipsoidal forward computes the pole with the same series.
    EXPECT_EQ(TM_Projection_Forward(2.0, kHalfPi, &x, &y), 1);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(TmSphere, PointNinetyDegreesOffProjectsIntoInfinity) {
    StateGuard guard;
    MessageCapture capture;
    TM_PARAMETER = sphere_zone();
    ASSERT_EQ(TM_PARAMETER.SPHERE, 1);
    double x = 3.0, y = 4.0;
    // On the equator 90 degrees from the meridian, cos(lat) * sin(dlon) is 1 and the logarithm in
    // the spherical easting diverges. The point is refused with 93 before x and y are written.
    EXPECT_EQ(TM_Projection_Forward(kHalfPi, 0.0, &x, &y), 93);
    EXPECT_EQ(x, 3.0);
    EXPECT_EQ(y, 4.0);
    EXPECT_EQ(TM_Projection_Forward(-kHalfPi, 0.0, &x, &y), 93);
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0], "Point projects into infinity in tm-for");
}

TEST(TmSphere, ForwardThenInverseReturnsThePoint) {
    const auto p = sphere_zone();
    for (double lon : {-0.6, -0.1, 0.0, 0.3}) {
        for (double lat : {-1.2, -0.4, 0.0, 0.7}) {
            double x = 0.0, y = 0.0, lon2 = 0.0, lat2 = 0.0;
            ASSERT_EQ(vorrask::detail::tm_forward(p, vorrask::detail::kTmMessageBox, lon, lat, &x, &y), 1);
            ASSERT_EQ(vorrask::detail::tm_inverse(p, vorrask::detail::kTmMessageBox, x, y, &lon2, &lat2), 1);
            // The spherical formulas are closed expressions, so a much tighter bound holds than
            // for the ellipsoidal series.
            EXPECT_NEAR(lon2, lon, 1e-12) << lon << " " << lat;
            EXPECT_NEAR(lat2, lat, 1e-12) << lon << " " << lat;
        }
    }
}

// On the sphere, one degree of latitude along the central meridian is
// a * pi / 180 of northing (no false northing in the spherical form).
TEST(TmSphere, CentralMeridianIsTrueToScale) {
    auto p = sphere_zone();
    p.FALSE_NORTHING = 1e6;  // not used by the spherical form
    double x = -1.0, y = -1.0;
    ASSERT_EQ(vorrask::detail::tm_forward(p, vorrask::detail::kTmMessageBox, 0.0, vorrask::detail::kDegToRad, &x, &y), 1);
    EXPECT_NEAR(x, 0.0, 1e-9);
    // One degree is about 111194.87 m here, so an added false northing of 1e6 would show at once.
    EXPECT_NEAR(y, 6370997.0 * vorrask::detail::kDegToRad, 1e-6);
}

TEST(NormalizeLongitude, ReducesIntoHalfTurn) {
    struct Case {
        double in, out;
    };
    // Both ends of the range are kept: pi stays pi and -pi stays -pi. 10 needs two turns and
    // becomes about -2.566. The expected values subtract the turns one by one because the
    // comparison is exact.
    const Case cases[] = {
        {4.0, 4.0 - kTwoPi},
        {-4.0, -4.0 + kTwoPi},
        {10.0, 10.0 - kTwoPi - kTwoPi},
        {kPi, kPi},
        {-kPi, -kPi},
        {0.0, 0.0},
        {3.0, 3.0},
    };
    for (const Case& c : cases) EXPECT_EQ(vorrask::detail::Normalize_Longitude(c.in), c.out) << c.in;
}

TEST(NormalizeLongitude, LargeAnglesReduceByWholeTurns) {
    for (double x : {100.0, -1000.0, 123456.789, -9.87e6}) {
        const double r = vorrask::detail::Normalize_Longitude(x);
        EXPECT_LE(std::fabs(r), kPi) << x;
        // The reduction may only remove whole turns. For 100 that is 16 turns, which leaves about
        // -0.531.
        const double turns = (x - r) / kTwoPi;
        EXPECT_NEAR(turns, std::round(turns), 1e-6) << x;
    }
}

// Angles whose turn counts do not fit 32 bits, and non-finite ones, come
// back without undefined behaviour: finite stays finite, inf and NaN stay
// non-finite.
TEST(NormalizeLongitude, HugeAndNonFiniteAnglesAreSafe) {
    // Only finiteness is asked for here. Near 1e19 neighbouring doubles lie 2048 apart, so a
    // reduced angle carries no meaning, and from 1e25 on the turn count exceeds 64 bits as well.
    for (double x : {1e10, -1e15, 1e19, -3e19, 1e25, 1e300, -1e308}) {
        EXPECT_TRUE(std::isfinite(vorrask::detail::Normalize_Longitude(x))) << x;
    }
    EXPECT_FALSE(std::isfinite(vorrask::detail::Normalize_Longitude(kInf)));
    EXPECT_FALSE(std::isfinite(vorrask::detail::Normalize_Longitude(-kInf)));
    EXPECT_TRUE(std::isnan(vorrask::detail::Normalize_Longitude(kNaN)));
    EXPECT_LE(std::fabs(vorrask::detail::Normalize_Longitude(1e10)), kPi);
}

TEST(ClampedAsin, ClampsOutOfRangeArguments) {
    // std::asin alone would return NaN for arguments outside -1 to 1, which rounding can produce
    // from a ratio that should be exactly 1.
    EXPECT_EQ(vorrask::detail::Clamped_Asin(1.5), kHalfPi);
    EXPECT_EQ(vorrask::detail::Clamped_Asin(-1.5), -kHalfPi);
    EXPECT_EQ(vorrask::detail::Clamped_Asin(kInf), kHalfPi);
    EXPECT_EQ(vorrask::detail::Clamped_Asin(0.5), std::asin(0.5));
    // NaN is not clamped to either end but passed on, so an invalid input stays visible.
    EXPECT_TRUE(std::isnan(vorrask::detail::Clamped_Asin(kNaN)));
}

// Datum conversion between the national grids and WGS84, and the
// geodetic/geocentric conversions under it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "coords/angle_units.h"
#include "coords/geocentric.h"
#include "coords/national.h"
#include "coords/tm.h"
#include "coords_test_support.h"
#include "rfm/vorrask.h"

using coords_test::MessageCapture;
using coords_test::StateGuard;
using vorrask::detail::Geocentric_2_Geodetic;
using vorrask::detail::Geodetic_2_Geocentric;

namespace {
// Both constants are quiet values: arithmetic on them carries on without a trap, so the tests
// below can follow them through a whole conversion and inspect the outputs.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Geocentric, RoundValuesOnWgs84) {
    // Y and Z start at 1 so that the exact zeros below must have been written by the call. At
    // longitude, latitude and height 0 each sine is 0 and each cosine 1, so the results can be
    // compared without a tolerance.
    double X = 0.0, Y = 1.0, Z = 1.0;
    ASSERT_EQ(Geodetic_2_Geocentric(2, 0.0, 0.0, 0.0, &X, &Y, &Z), 1);
    EXPECT_EQ(X, 6378137.0);
    EXPECT_EQ(Y, 0.0);
    EXPECT_EQ(Z, 0.0);
    double lon = 1.0, lat = 1.0, h = 1.0;
    ASSERT_EQ(Geocentric_2_Geodetic(2, 6378137.0, 0.0, 0.0, &lon, &lat, &h), 1);
    EXPECT_EQ(lon, 0.0);
    EXPECT_EQ(lat, 0.0);
    EXPECT_EQ(h, 0.0);
}

TEST(Geocentric, RoundTripsOnEveryNationalAndWgs84Ellipsoid) {
    // Index 2 is WGS84, 5 and 25 are the ellipsoids the national set-up selects for datum 2050 and
    // 2049, and 35 is a sphere, which covers zero eccentricity.
    for (int index : {2, 5, 25, 35}) {
        for (double lon : {-179.5, -90.0, -12.3, 0.0, 45.0, 90.0, 116.4, 180.0}) {
            for (double lat : {-89.9, -45.0, 0.0, 23.5, 39.9, 89.9}) {
                for (double h : {-400.0, 0.0, 8848.0, 100000.0}) {
                    double X, Y, Z, lon2, lat2, h2;
                    ASSERT_EQ(Geodetic_2_Geocentric(index, lon, lat, h, &X, &Y, &Z), 1);
                    ASSERT_EQ(Geocentric_2_Geodetic(index, X, Y, Z, &lon2, &lat2, &h2), 1);
                    SCOPED_TRACE(testing::Message() << index << " " << lon << " " << lat << " " << h);
                    // Longitude 180 may come back as -180, which is the same meridian. The
                    // remainder turns that difference of -360 into 0, where a plain comparison
                    // would fail.
                    EXPECT_NEAR(std::remainder(lon2 - lon, 360.0), 0.0, 1e-11);
                    // One degree of latitude is about 111 km, so 1e-11 degrees is about one
                    // micrometre on the ground, the same strictness as the height tolerance of
                    // 1e-6 m.
                    EXPECT_NEAR(lat2, lat, 1e-11);
                    EXPECT_NEAR(h2, h, 1e-6);
                }
            }
        }
    }
}

// On the meridians where X vanishes, and at the poles, the height is the
// distance along the normal, not -N.
TEST(Geocentric, HeightHoldsWhereXVanishesAndAtThePoles) {
    const double a = 6378137.0;
    for (double X : {0.0, 1e-9, -1e-6, 1e-3, 0.01}) {
        for (double Y : {a + 100.0, -(a + 100.0)}) {
            double lon, lat, h;
            ASSERT_EQ(Geocentric_2_Geodetic(2, X, Y, 0.0, &lon, &lat, &h), 1);
            // The largest X, 0.01 m, turns the point by 0.01 / 6378237 radians, about 9e-8
            // degrees, which stays inside the tolerance. The absolute value covers both signs of
            // Y, as negative Y lies on the -90 degree meridian.
            EXPECT_NEAR(std::fabs(lon), 90.0, 1e-6) << X;
            EXPECT_EQ(lat, 0.0);
            EXPECT_NEAR(h, 100.0, 1e-6) << X << " " << Y;
        }
    }
    // Latitude 30 on the 90 degree meridian of the Krassovsky ellipsoid.
    double X, Y, Z, lon, lat, h;
    ASSERT_EQ(Geodetic_2_Geocentric(5, 90.0, 30.0, 100.0, &X, &Y, &Z), 1);
    // X is passed as an exact 0 instead of the computed value, because the cosine of the double
    // nearest to 90 degrees is about 6e-17 and can leave a tiny residue. The exact zero is the
    // case in which a height taken from X / cos(longitude) breaks down.
    ASSERT_EQ(Geocentric_2_Geodetic(5, 0.0, Y, Z, &lon, &lat, &h), 1);
    EXPECT_NEAR(lat, 30.0, 1e-11);
    EXPECT_NEAR(h, 100.0, 1e-6);
    // Poles (polar radius from the catalogued flattening).
    const double polar = a * (1.0 - 0.0033528107);
    // The polar radius comes to about 6356752.314 m, so a point 50 m beyond it on the axis must
    // give height 50 at either pole. Longitude has no meaning there and is not checked.
    for (double sign : {1.0, -1.0}) {
        ASSERT_EQ(Geocentric_2_Geodetic(2, 0.0, 0.0, sign * (polar + 50.0), &lon, &lat, &h), 1);
        EXPECT_EQ(lat, sign * 90.0);
        EXPECT_NEAR(h, 50.0, 1e-6);
    }
}

// Undefined and extreme input ends the passes; the results are simply not
// finite (or not meaningful), and nothing hangs.
TEST(Geocentric, NonFiniteAndDegenerateInputEnds) {
    double lon, lat, h;
    // The result 1 says only that the ellipsoid index is known. It does not vouch for the
    // coordinates, so a caller has to test the outputs for NaN itself.
    ASSERT_EQ(Geocentric_2_Geodetic(2, kNaN, 0.0, 0.0, &lon, &lat, &h), 1);
    EXPECT_TRUE(std::isnan(lat));
    // The centre of the earth has no direction and therefore no latitude; NaN is the agreed
    // answer.
    ASSERT_EQ(Geocentric_2_Geodetic(2, 0.0, 0.0, 0.0, &lon, &lat, &h), 1);
    EXPECT_TRUE(std::isnan(lat));
    ASSERT_EQ(Geocentric_2_Geodetic(2, kInf, kInf, kInf, &lon, &lat, &h), 1);
    EXPECT_FALSE(std::isfinite(h));
    // The square of 1e300 is beyond the largest double, about 1.8e308, so sums of squares
    // overflow. Only the return is checked, not the values.
    ASSERT_EQ(Geocentric_2_Geodetic(2, 1e300, -1e300, 1e300, &lon, &lat, &h), 1);
    double X, Y, Z;
    ASSERT_EQ(Geodetic_2_Geocentric(2, kNaN, 10.0, 0.0, &X, &Y, &Z), 1);
    EXPECT_TRUE(std::isnan(X));
}

TEST(Geocentric, UnassignedEllipsoidLeavesOutputs) {
    double X = 1.0, Y = 2.0, Z = 3.0;
    EXPECT_EQ(Geodetic_2_Geocentric(12, 10.0, 20.0, 0.0, &X, &Y, &Z), 0);
    // The same three variables serve as outputs of both refused calls, so one set of checks
    // afterwards shows that neither call wrote to them.
    EXPECT_EQ(Geocentric_2_Geodetic(-1, 6378137.0, 0.0, 0.0, &X, &Y, &Z), 0);
    EXPECT_EQ(X, 1.0);
    EXPECT_EQ(Y, 2.0);
    EXPECT_EQ(Z, 3.0);
}

TEST(Datum, BeijingOnBothNationalGrids) {
    StateGuard guard;
    MessageCapture capture;
    struct Case {
        int datum, width, zone;
        double easting, northing, height;
    };
    // Both zones have the central meridian 117 (6 * 20 - 3 and 3 * 39), so the differences of 42 m
    // in northing and 48.7 m in height come from the datum alone. In 20448576 the leading 20 is
    // the zone, and 448576 lies 51424 m west of the 500000 given to the meridian.
    const Case cases[] = {
        {2050, 6, 20, 20448576.0, 4418558.0, 9.4},
        {2049, 3, 39, 39448575.0, 4418600.0, 58.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datum);
        // WGS84_2_CHINA takes no datum or zone. It works from the shared national record, so the
        // set-up has to come before each conversion.
        ASSERT_EQ(CHINA_Coords_Parameter_Init(c.datum, c.width, c.zone), 1);
        double e = 0.0, n = 0.0, h = 0.0;
        WGS84_2_CHINA(116.4, 39.9, 50.0, &e, &n, &h);
        EXPECT_NEAR(e, c.easting, 1.0);
        EXPECT_NEAR(n, c.northing, 1.0);
        EXPECT_NEAR(h, c.height, 0.1);
    }
    EXPECT_TRUE(capture.messages().empty());
}

// A new set-up takes effect at the next conversion without a separate
// TM_Projection_Init.
TEST(Datum, ConversionsInitialiseTheProjection) {
    StateGuard guard;
    double e20 = 0.0, e21 = 0.0, n = 0.0, h = 0.0;
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 20), 1);
    WGS84_2_CHINA(118.0, 30.0, 0.0, &e20, &n, &h);
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 21), 1);
    WGS84_2_CHINA(118.0, 30.0, 0.0, &e21, &n, &h);
    // Longitude 118 is 1 degree east of zone 20's meridian 117, about 96 km, and 5 degrees west of
    // zone 21's meridian 123, about 483 km. A projection left over from zone 20 would repeat the
    // first easting in e21.
    EXPECT_NEAR(e20, 20596000.0, 1000.0);
    EXPECT_NEAR(e21, 21017000.0, 1000.0);
}

// WGS84 -> grid -> WGS84 over every zone of both datums and both widths,
// from the zone's western to its eastern edge, latitudes 0..60.
TEST(Datum, RoundTripsOverWholeZones) {
    StateGuard guard;
    MessageCapture capture;
    struct System {
        int datum, width, first, last;
    };
    const System systems[] = {
        {2050, 6, 13, 23}, {2050, 3, 24, 46}, {2049, 6, 13, 23}, {2049, 3, 24, 46}};
    double worst_deg = 0.0, worst_h = 0.0;
    for (const System& s : systems) {
        for (int zone = s.first; zone <= s.last; ++zone) {
            ASSERT_EQ(CHINA_Coords_Parameter_Init(s.datum, s.width, zone), 1);
            const double meridian = s.width == 6 ? 6.0 * zone - 3.0 : 3.0 * zone;
            const double half = 0.5 * s.width;
            // The steps run -3, -1.5, 0, 1.5, 3 for 6 degree zones and -1.5, -0.75, 0, 0.75, 1.5
            // for 3 degree zones. All of these are exact in binary, so the loop does reach the
            // eastern edge.
            for (double dlon = -half; dlon <= half; dlon += half / 2.0) {
                for (double lat = 0.0; lat <= 60.0; lat += 5.0) {
                    const double lon = meridian + dlon;
                    const double h = 1000.0;
                    double e, n, hn, lon2, lat2, h2;
                    WGS84_2_CHINA(lon, lat, h, &e, &n, &hn);
                    // Even at the equator a zone edge is only about 334 km from the meridian, so
                    // the offset easting stays between roughly 166000 and 834000 and cannot carry
                    // into the zone digits.
                    ASSERT_EQ(std::trunc(e / 1e6), zone);
                    // The national height hn goes back in, not h: the two differ by the datum
                    // shift, and the return path undoes that shift only from the national value.
                    CHINA_2_WGS84(e, n, hn, &lon2, &lat2, &h2);
                    // fmax passes over a NaN, so these maxima would not show one; the assertions
                    // below do, as a NaN is not within their tolerance.
                    worst_deg = std::fmax(worst_deg, std::fmax(std::fabs(lon2 - lon),
                                                               std::fabs(lat2 - lat)));
                    worst_h = std::fmax(worst_h, std::fabs(h2 - h));
                    ASSERT_NEAR(lon2, lon, 1e-8) << s.datum << "/" << zone << " " << lon << " " << lat;
                    ASSERT_NEAR(lat2, lat, 1e-8) << s.datum << "/" << zone << " " << lon << " " << lat;
                    ASSERT_NEAR(h2, h, 1e-3) << s.datum << "/" << zone << " " << lon << " " << lat;
                }
            }
        }
    }
    EXPECT_TRUE(capture.messages().empty());
    RecordProperty("worst_degrees", testing::PrintToString(worst_deg));
    RecordProperty("worst_height_m", testing::PrintToString(worst_h));
}

// A point whose national geocentric X is (nearly) zero: on the 90 degree
// meridian of the national ellipsoid, the central meridian of 3 degree
// zone 30. Its national height must come back.
TEST(Datum, PointOnNinetyDegreeNationalMeridian) {
    StateGuard guard;
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 3, 30), 1);
    const auto& n = vorrask::detail::NATIONAL_COORDS_PARAMETER;
    double X, Y, Z;
    ASSERT_EQ(Geodetic_2_Geocentric(5, 90.0, 30.0, 100.0, &X, &Y, &Z), 1);
    double lon, lat, h;
    // The shifts are added to national geocentric coordinates to reach WGS84 ones, so the WGS84 X
    // is -43 here. The conversion under test subtracts them again and arrives at a national X of
    // zero or a rounding residue.
    ASSERT_EQ(Geocentric_2_Geodetic(2, 0.0 + n.SHIFT_X, Y + n.SHIFT_Y, Z + n.SHIFT_Z, &lon, &lat,
                                    &h), 1);
    double e, north, hn;
    WGS84_2_CHINA(lon, lat, h, &e, &north, &hn);
    EXPECT_NEAR(hn, 100.0, 1e-6);
    EXPECT_NEAR(e, 30500000.0, 1e-3);
}

// A northing whose footpoint does not converge leaves the outputs as the
// caller passed them (the message is shown once).
TEST(Datum, NonConvergingInverseLeavesOutputs) {
    StateGuard guard;
    MessageCapture capture;
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 20), 1);
    // Axes so eccentric that the footpoint iteration cannot settle in 7 steps.
    vorrask::detail::NATIONAL_COORDS_PARAMETER.SEMI_MINOR = 0.5 * vorrask::detail::NATIONAL_COORDS_PARAMETER.SEMI_MAJOR;
    double lon = 1.0, lat = 2.0, h = 3.0;
    // The easting lies on the central meridian, so only the northing can cause trouble. The
    // projection is derived from the record during this call, which is why the altered minor axis
    // counts; the set-up had to run first, since it writes the axes.
    CHINA_2_WGS84(20500000.0, 3000000.0, 0.0, &lon, &lat, &h);
    EXPECT_EQ(lon, 1.0);
    EXPECT_EQ(lat, 2.0);
    EXPECT_EQ(h, 3.0);
    // This one is fatal on failure because the next line reads element 0, which an empty list does
    // not have.
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Latitude failed to converge in TM-INVERSE");
}

TEST(Datum, NonFiniteInputGivesNonFiniteOutput) {
    StateGuard guard;
    // The captured messages are not examined, so this test leaves open whether non-finite input
    // raises one.
    MessageCapture capture;
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2049, 6, 20), 1);
    double e = 0.0, n = 0.0, h = 0.0;
    WGS84_2_CHINA(kNaN, 30.0, 0.0, &e, &n, &h);
    EXPECT_TRUE(std::isnan(e));
    WGS84_2_CHINA(kInf, kInf, 0.0, &e, &n, &h);
    EXPECT_FALSE(std::isfinite(e));
    double lon = 0.0, lat = 0.0;
    CHINA_2_WGS84(kNaN, 4e6, 0.0, &lon, &lat, &h);
    EXPECT_TRUE(std::isnan(lon));
    CHINA_2_WGS84(kInf, -kInf, kInf, &lon, &lat, &h);
    // At least one of the three outputs must be non-finite; which one is left open.
    EXPECT_FALSE(std::isfinite(lon) && std::isfinite(lat) && std::isfinite(h));
}

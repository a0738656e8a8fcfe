// UTM: zone set-up on WGS 84, conversions in degrees, standard-output
// messages.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "coords/angle_units.h"
#include "coords/utm.h"
#include "coords_test_support.h"

using coords_test::CoordState;
using coords_test::MessageCapture;
using coords_test::StateGuard;
using vorrask::detail::UTM_PARAMETER;
using vorrask::detail::UTM_Projection_Forward;
using vorrask::detail::UTM_Projection_Init;
using vorrask::detail::UTM_Projection_Inverse;

// The sign of the zone number selects the hemisphere and its size the meridian, so zones 60 and
// -60 differ only in the false northing.
TEST(UtmZone, FillsParameterSetOnWgs84) {
    StateGuard guard;
    struct Case {
        int zone;
        double meridian_deg, false_northing;
    };
    // The meridian is 6 * |zone| - 183: zone 50 gives 117 and zone -56 gives 153. Southern zones
    // add 10000000 m so that northings south of the equator stay positive.
    const Case cases[] = {
        {1, -177.0, 0.0},  {30, -3.0, 0.0},   {31, 3.0, 0.0},         {50, 117.0, 0.0},
        {60, 177.0, 0.0},  {-1, -177.0, 1e7}, {-56, 153.0, 10000000.0}, {-60, 177.0, 1e7},
    };
    const double ratio = 6356752.314 / 6378137.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_EQ(UTM_Projection_Init(c.zone), 1);
        EXPECT_EQ(UTM_PARAMETER.CENTRAL_MERIDIAN, c.meridian_deg * vorrask::detail::kDegToRad);
        EXPECT_EQ(UTM_PARAMETER.FALSE_NORTHING, c.false_northing);
        EXPECT_EQ(UTM_PARAMETER.FALSE_EASTING, 500000.0);
        EXPECT_EQ(UTM_PARAMETER.SCALE_FACTOR, 0.9996);
        EXPECT_EQ(UTM_PARAMETER.ORIGIN_LATITUDE, 0.0);
        EXPECT_EQ(UTM_PARAMETER.MERIDIAN_ORIGIN, 0.0);
        EXPECT_EQ(UTM_PARAMETER.SEMI_MAJOR, 6378137.0);
        EXPECT_EQ(UTM_PARAMETER.ECC_SQ, 1.0 - ratio * ratio);
        EXPECT_EQ(UTM_PARAMETER.SPHERE, 0);
    }
}

TEST(UtmZone, RefusesOtherZonesAndKeepsParameterSet) {
    StateGuard guard;
    // A valid southern zone is set first, so that a refused call which reset the set or filled in
    // part of it would be noticed.
    ASSERT_EQ(UTM_Projection_Init(-33), 1);
    // INT_MIN has no positive counterpart in an int, so a range check that negates the zone first
    // would overflow.
    for (int zone : {0, 61, -61, 100, INT_MAX, INT_MIN}) {
        const CoordState before = CoordState::now();
        EXPECT_EQ(UTM_Projection_Init(zone), 0) << zone;
        // The comparison covers the national and TM records too, not just the UTM one.
        EXPECT_TRUE(before.same_bits(CoordState::now())) << zone;
    }
}

TEST(UtmProjection, OriginOfZoneBothWays) {
    StateGuard guard;
    for (int zone : {31, -31, 50, -7}) {
        SCOPED_TRACE(zone);
        ASSERT_EQ(UTM_Projection_Init(zone), 1);
        const double meridian = 6.0 * std::abs(zone) - 183.0;
        double x = 0.0, y = 0.0;
        // Unlike TM_Projection_Forward, the UTM functions take and return degrees, while the
        // parameter set holds radians.
        ASSERT_EQ(UTM_Projection_Forward(meridian, 0.0, &x, &y), 1);
        EXPECT_EQ(x, 500000.0);
        EXPECT_EQ(y, UTM_PARAMETER.FALSE_NORTHING);
        // The latitude starts at 1 so that the exact 0 expected below must have been written by
        // the call.
        double lon = 0.0, lat = 1.0;
        ASSERT_EQ(UTM_Projection_Inverse(x, y, &lon, &lat), 1);
        // The inverse returns the stored radians times this factor, which can be compared exactly.
        // Going from degrees to radians and back may change the last bits, hence the tolerance on
        // the next line.
        EXPECT_EQ(lon, UTM_PARAMETER.CENTRAL_MERIDIAN * 57.29577951308232);
        EXPECT_NEAR(lon, meridian, 1e-12);
        EXPECT_EQ(lat, 0.0);
    }
}

// Figures of PROJ's utm on WGS 84 for well-known places.
TEST(UtmProjection, PublishedCoordinatesOfKnownPlaces) {
    StateGuard guard;
    struct Case {
        const char* place;
        int zone;
        double lon, lat, easting, northing;
    };
    // Southern places use negative zones. The Eiffel Tower lies about 0.7 degrees west of its
    // meridian of 3, so its easting is below 500000.
    const Case cases[] = {
        {"Eiffel Tower", 31, 2.2945, 48.8582, 448251.7952, 5411932.6777},
        {"Statue of Liberty", 18, -74.0445, 40.6892, 580735.8707, 4504695.1652},
        {"Sydney Opera House", -56, 151.2153, -33.8568, 334900.5697, 6252288.7529},
        {"Christ the Redeemer", -23, -43.2105, -22.9519, 683476.5091, 7460687.3082},
        {"Tokyo Tower", 54, 139.7454, 35.6586, 386437.6028, 3946808.1552},
        {"Forbidden City", 50, 116.3972, 39.9163, 448482.2340, 4418641.3036},
        {"London", 30, -0.1276, 51.5072, 699330.9839, 5710142.0666},
        {"Cape Town", -34, 18.4241, -33.9249, 261881.5985, 6243182.3545},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        ASSERT_EQ(UTM_Projection_Init(c.zone), 1);
        double x = 0.0, y = 0.0;
        ASSERT_EQ(UTM_Projection_Forward(c.lon, c.lat, &x, &y), 1);
        EXPECT_NEAR(x, c.easting, 0.01);
        EXPECT_NEAR(y, c.northing, 0.01);
        double lon = 0.0, lat = 0.0;
        // The inverse starts from the reference figures rather than from the x and y just
        // computed, so errors of the two directions cannot cancel out.
        ASSERT_EQ(UTM_Projection_Inverse(c.easting, c.northing, &lon, &lat), 1);
        // 1e-7 degrees is about 1 cm on the ground, matching the bound on the forward direction.
        EXPECT_NEAR(lon, c.lon, 1e-7);
        EXPECT_NEAR(lat, c.lat, 1e-7);
    }
}

// Forward then inverse over whole zones, north (0..84) and south (-80..0).
TEST(UtmProjection, RoundTripsOverWholeZonesInBothHemispheres) {
    StateGuard guard;
    double worst = 0.0;
    for (int zone : {1, 17, 31, 50, 60}) {
        for (int hemisphere : {1, -1}) {
            ASSERT_EQ(UTM_Projection_Init(hemisphere * zone), 1);
            const double meridian = 6.0 * zone - 183.0;
            // The offsets run to both zone edges, and a step of 0.5 is exact in binary, so the
            // edges themselves are reached.
            for (double dlon = -3.0; dlon <= 3.0; dlon += 0.5) {
                for (double alat = 0.0; alat <= 80.0; alat += 4.0) {
                    const double lon = meridian + dlon;
                    const double lat = hemisphere * alat;
                    double x = 0.0, y = 0.0, lon2 = 0.0, lat2 = 0.0;
                    ASSERT_EQ(UTM_Projection_Forward(lon, lat, &x, &y), 1);
                    ASSERT_EQ(UTM_Projection_Inverse(x, y, &lon2, &lat2), 1);
                    // Zones 1 and 60 reach the antimeridian: compare modulo 360.
                    const double dlon_back = std::remainder(lon2 - lon, 360.0);
                    worst = std::fmax(worst, std::fabs(dlon_back));
                    worst = std::fmax(worst, std::fabs(lat2 - lat));
                    ASSERT_NEAR(dlon_back, 0.0, 1e-8) << hemisphere * zone << " " << lon << " " << lat;
                    ASSERT_NEAR(lat2, lat, 1e-8) << hemisphere * zone << " " << lon << " " << lat;
                }
            }
        }
    }
    // Reached only when every point passed, since a failed ASSERT leaves the test. The property
    // puts the largest error, in degrees, into the test report.
    RecordProperty("worst_degrees", testing::PrintToString(worst));
}

TEST(UtmProjection, FootpointPastThePoleGivesThePole) {
    StateGuard guard;
    ASSERT_EQ(UTM_Projection_Init(50), 1);
    double lon = 0.0, lat = 0.0;
    // Divided by the scale 0.9996, this northing is about 10504202 m along the meridian, beyond
    // the quarter of about 10001966 m.
    ASSERT_EQ(UTM_Projection_Inverse(600000.0, 10500000.0, &lon, &lat), 1);
    EXPECT_EQ(lat, 90.0);
    EXPECT_EQ(lon, UTM_PARAMETER.CENTRAL_MERIDIAN * 57.29577951308232);
    ASSERT_EQ(UTM_Projection_Init(-50), 1);
    // The southern false northing is subtracted first, which leaves -10600000 m, past the south
    // pole.
    ASSERT_EQ(UTM_Projection_Inverse(600000.0, -600000.0, &lon, &lat), 1);
    EXPECT_EQ(lat, -90.0);
}

// 200 degrees on a central meridian of 0 is projected as -160 degrees.
TEST(UtmProjection, LongitudeIsNormalisedBeforeProjecting) {
    StateGuard guard;
    // No UTM zone has its central meridian at 0, so the set is built directly and assigned over
    // the module-wide one.
    UTM_PARAMETER = vorrask::detail::tm_parameter_from_axes(6378137.0, 6356752.314, 0.9996, 0.0, 0.0,
                                                    500000.0, 0.0);
    double x200 = 0.0, y200 = 0.0, x160 = 0.0, y160 = 0.0;
    ASSERT_EQ(UTM_Projection_Forward(200.0, 10.0, &x200, &y200), 1);
    ASSERT_EQ(UTM_Projection_Forward(-160.0, 10.0, &x160, &y160), 1);
    // The bound is relative because a point 160 degrees from the meridian is far outside the range
    // of the series. The coordinates serve only to show that both longitudes reach it as the same
    // offset.
    EXPECT_NEAR(x200, x160, 1e-9 * std::fabs(x160));
    EXPECT_NEAR(y200, y160, 1e-9 * std::fabs(y160));
    double x = 0.0, y = 0.0;
    ASSERT_EQ(UTM_Projection_Forward(160.0, 10.0, &x, &y), 1);
    EXPECT_GT(std::fabs(x - x200), 1000.0);  // the sign of the offset matters
}

TEST(UtmMessages, InfinityGoesToStandardOutput) {
    StateGuard guard;
    // Captures the message box only to prove, at the end, that the UTM functions leave it unused.
    MessageCapture box;
    UTM_PARAMETER = vorrask::detail::tm_parameter_from_axes(6370997.0, 6370997.0, 1.0, 0.0, 0.0, 0.0, 0.0);
    ASSERT_EQ(UTM_PARAMETER.SPHERE, 1);
    double x = 3.0, y = 4.0;
    // The capture spans just the one call and ends before the first check, so that failure reports
    // of the test framework do not end up in the compared text.
    testing::internal::CaptureStdout();
    const int result = UTM_Projection_Forward(90.0, 0.0, &x, &y);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 93);
    // The line break belongs to this message. The non-convergence message in the next test has
    // none, and both are compared in full.
    EXPECT_EQ(out, "Point projects into infinity in utm-for\n");
    EXPECT_EQ(x, 3.0);
    EXPECT_EQ(y, 4.0);
    EXPECT_TRUE(box.messages().empty());
}

TEST(UtmMessages, NonConvergenceGoesToStandardOutput) {
    StateGuard guard;
    MessageCapture box;
    ASSERT_EQ(UTM_Projection_Init(50), 1);
    // The guard restores this field, and the axes and false origin of zone 50 stay as they were.
    UTM_PARAMETER.MERIDIAN_C1 = 2.0;  // a footpoint that cannot settle
    double lon = 3.0, lat = 4.0;
    testing::internal::CaptureStdout();
    const int result = UTM_Projection_Inverse(500000.0, 3000000.0, &lon, &lat);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 95);
    EXPECT_EQ(out, "Latitude failed to converge in UTM-INVERSE");
    EXPECT_EQ(lon, 3.0);
    EXPECT_EQ(lat, 4.0);
    EXPECT_TRUE(box.messages().empty());
}

// The spherical inverse, like the pole case, returns degrees.
TEST(UtmProjection, SphericalFormWorksInDegrees) {
    StateGuard guard;
    // The meridian is given in radians, but the calls below use degrees. The point lies 15 degrees
    // east of it, so an inverse that forgot to add the meridian or to convert the result would not
    // return 25.
    UTM_PARAMETER = vorrask::detail::tm_parameter_from_axes(6370997.0, 6370997.0, 1.0,
                                                    10.0 * vorrask::detail::kDegToRad, 0.0, 0.0, 0.0);
    double x = 0.0, y = 0.0, lon = 0.0, lat = 0.0;
    ASSERT_EQ(UTM_Projection_Forward(25.0, -40.0, &x, &y), 1);
    ASSERT_EQ(UTM_Projection_Inverse(x, y, &lon, &lat), 1);
    EXPECT_NEAR(lon, 25.0, 1e-10);
    EXPECT_NEAR(lat, -40.0, 1e-10);
}

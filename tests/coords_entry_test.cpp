// CLASS_RFM's map/geographic entry points: type dispatch, refusals, UTM
// and the national grids.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "coords/utm.h"
#include "coords_test_support.h"
#include "rfm/vorrask.h"

using coords_test::CoordState;
using coords_test::MessageCapture;
using coords_test::StateGuard;

namespace {

// Three different values, none of them a plausible result for the inputs used below, so a write to
// a single output is enough to show.
constexpr double kSentinel[3] = {-11.0, -22.0, -33.0};

struct Outputs {
    double v[3] = {kSentinel[0], kSentinel[1], kSentinel[2]};
    // Exact comparison is right here because the sentinels are copied, not computed. A NaN written
    // by a conversion equals nothing and so counts as touched.
    bool untouched() const {
        return v[0] == kSentinel[0] && v[1] == kSentinel[1] && v[2] == kSentinel[2];
    }
};

// Both directions of one call, with outputs starting from the sentinels.
struct Both {
    Outputs to_geographic, to_map;
};

// The coordinates are ordinary ones, an easting on the central meridian of zone 20 and a point in
// Beijing. Outputs left alone therefore point to a refused type or zone, not to unusable
// coordinates.
Both convert_both(int type, int zone) {
    CLASS_RFM rfm;
    Both b;
    rfm.Map2Geographic(type, zone, 20500000.0, 4400000.0, 50.0, &b.to_geographic.v[0],
                       &b.to_geographic.v[1], &b.to_geographic.v[2]);
    rfm.Geographic2Map(type, zone, 116.4, 39.9, 50.0, &b.to_map.v[0], &b.to_map.v[1],
                       &b.to_map.v[2]);
    return b;
}

}  // namespace

TEST(MapEntry, UnknownTypesReturnAtOnce) {
    StateGuard guard;
    MessageCapture capture;
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2049, 3, 39), 1);
    // The other tests here use types 0 and 2 to 5, so 1 is the gap between them and -1 and 6 lie
    // just outside. Zone 20 is valid for UTM and for the 6 degree types, which leaves the type as
    // the reason to refuse.
    for (int type : {1, 6, -1, 7, 100, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(type);
        const CoordState before = CoordState::now();
        const Both b = convert_both(type, 20);
        EXPECT_TRUE(b.to_geographic.untouched());
        EXPECT_TRUE(b.to_map.untouched());
        EXPECT_TRUE(before.same_bits(CoordState::now()));
    }
    EXPECT_TRUE(capture.messages().empty());
}

// Zones a type does not know: the call returns at once instead of
// converting with the zone of an earlier call.
TEST(MapEntry, UnknownZonesReturnAtOnce) {
    StateGuard guard;
    struct Case {
        int type, zone;
    };
    // Types 2 and 4 take zones 13 to 23, types 3 and 5 take 24 to 46, and type 0 takes 1 to 60
    // with either sign. Hence 24 is refused for type 2 though type 3 knows it. INT_MIN has no
    // positive counterpart in int, so its absolute value cannot be formed.
    const Case cases[] = {
        {0, 0},  {0, 61}, {0, -61}, {0, INT_MIN}, {2, 24}, {2, 12}, {3, 13},
        {3, 47}, {4, 0},  {4, -20}, {5, 23},      {5, INT_MAX},
    };
    // Both projections are first set up with valid zones. A call that ignored the bad zone would
    // then have usable leftovers to convert with, and would overwrite the sentinels.
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 20), 1);
    ASSERT_EQ(vorrask::detail::UTM_Projection_Init(50), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.zone);
        const CoordState before = CoordState::now();
        const Both b = convert_both(c.type, c.zone);
        EXPECT_TRUE(b.to_geographic.untouched());
        EXPECT_TRUE(b.to_map.untouched());
        EXPECT_TRUE(before.same_bits(CoordState::now()));
    }
}

// Each national type is its set-up followed by the datum conversion.
TEST(MapEntry, NationalTypesAreSetUpAndDatumConversion) {
    StateGuard guard;
    struct Case {
        int type, datum, width, zone;
    };
    const Case cases[] = {{2, 2050, 6, 20}, {3, 2050, 3, 39}, {4, 2049, 6, 20}, {5, 2049, 3, 39}};
    CLASS_RFM rfm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        double e, n, h, e2, n2, h2;
        rfm.Geographic2Map(c.type, c.zone, 116.4, 39.9, 50.0, &e, &n, &h);
        // Repeating the set-up by hand makes the reference result independent of whatever state
        // the entry point left behind.
        ASSERT_EQ(CHINA_Coords_Parameter_Init(c.datum, c.width, c.zone), 1);
        WGS84_2_CHINA(116.4, 39.9, 50.0, &e2, &n2, &h2);
        // Both routes run the same arithmetic on the same record, so the results must agree to the
        // last bit; a tolerance would hide a differing step.
        EXPECT_EQ(e, e2);
        EXPECT_EQ(n, n2);
        EXPECT_EQ(h, h2);

        double lon, lat, hg, lon2, lat2, hg2;
        rfm.Map2Geographic(c.type, c.zone, e, n, h, &lon, &lat, &hg);
        ASSERT_EQ(CHINA_Coords_Parameter_Init(c.datum, c.width, c.zone), 1);
        CHINA_2_WGS84(e, n, h, &lon2, &lat2, &hg2);
        EXPECT_EQ(lon, lon2);
        EXPECT_EQ(lat, lat2);
        EXPECT_EQ(hg, hg2);
        EXPECT_NEAR(lon, 116.4, 1e-8);
        EXPECT_NEAR(lat, 39.9, 1e-8);
        EXPECT_NEAR(hg, 50.0, 1e-6);
    }
}

TEST(MapEntry, BeijingOnDatum2050SixDegreeZone20) {
    StateGuard guard;
    double e, n, h;
    CLASS_RFM().Geographic2Map(2, 20, 116.4, 39.9, 50.0, &e, &n, &h);
    EXPECT_NEAR(e, 20448576.0, 1.0);
    EXPECT_NEAR(n, 4418558.0, 1.0);
    EXPECT_NEAR(h, 9.4, 0.1);
}

// The origin of zone 13 on datum 2049: the translation moves it off the
// central meridian and the equator.
TEST(MapEntry, OriginOfZone13OnDatum2049) {
    StateGuard guard;
    double lon, lat, h;
    CLASS_RFM().Map2Geographic(4, 13, 13500000.0, 0.0, 0.0, &lon, &lat, &h);
    // With shifts of -97.506, -58.730 and -6.267 m, the eastward part at longitude 75 is 97.506 *
    // sin 75 - 58.730 * cos 75, about 79 m or 0.00071 degrees. The Z shift moves the point about 6
    // m south. The radial part is about -82 m, and the 3 m larger national axis brings the height
    // to -79.
    EXPECT_NEAR(lon, 75.00071, 5e-6);
    EXPECT_NEAR(lat, -0.00006, 5e-6);
    EXPECT_NEAR(h, -79.0, 0.05);
}

TEST(MapEntry, UtmCopiesHeightAndUsesZone) {
    StateGuard guard;
    CLASS_RFM rfm;
    for (int zone : {50, -50, 1, -60}) {
        SCOPED_TRACE(zone);
        double e = 0.0, n = 0.0, h = 0.0;
        // The longitude is the zone's central meridian, for example 6 * 50 - 183 = 117, and the
        // latitude is the equator. That leaves just the false easting and, for a negative
        // (southern) zone, the false northing of 10000000, both exact.
        rfm.Geographic2Map(0, zone, 6.0 * std::abs(zone) - 183.0, 0.0, 123.25, &e, &n, &h);
        EXPECT_EQ(h, 123.25);
        EXPECT_EQ(e, 500000.0);
        EXPECT_EQ(n, zone < 0 ? 10000000.0 : 0.0);
        double lon = 0.0, lat = 0.0, hg = 0.0;
        rfm.Map2Geographic(0, zone, 400000.0, 4000000.0, -7.5, &lon, &lat, &hg);
        EXPECT_EQ(hg, -7.5);
    }
}

// The Forbidden City (zone 50 N) and the Sydney Opera House (zone 56 S),
// there and back through the entry points.
TEST(MapEntry, UtmBothHemispheres) {
    StateGuard guard;
    CLASS_RFM rfm;
    struct Case {
        int zone;
        double lon, lat, easting, northing;
    };
    // A negative zone means the southern hemisphere. The northing 6252288.7529 there is 10000000
    // minus the 3747711 m by which the point lies south of the equator.
    const Case cases[] = {
        {50, 116.3972, 39.9163, 448482.2340, 4418641.3036},
        {-56, 151.2153, -33.8568, 334900.5697, 6252288.7529},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        double e, n, h;
        rfm.Geographic2Map(0, c.zone, c.lon, c.lat, 10.0, &e, &n, &h);
        EXPECT_NEAR(e, c.easting, 0.01);
        EXPECT_NEAR(n, c.northing, 0.01);
        double lon, lat, hg;
        rfm.Map2Geographic(0, c.zone, e, n, h, &lon, &lat, &hg);
        EXPECT_NEAR(lon, c.lon, 1e-8);
        EXPECT_NEAR(lat, c.lat, 1e-8);
        EXPECT_EQ(hg, 10.0);
    }
}

TEST(MapEntry, NonFiniteCoordinatesGiveNonFiniteResults) {
    StateGuard guard;
    MessageCapture capture;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CLASS_RFM rfm;
    for (int type : {0, 2, 3, 4, 5}) {
        SCOPED_TRACE(type);
        // Every type needs a zone it accepts, or the call would return early and leave finite
        // zeros. Type 0 is tested first because it is even too and would otherwise get zone 20.
        const int zone = type == 0 ? 50 : (type % 2 == 0 ? 20 : 39);
        double a = 0.0, b = 0.0, c = 0.0;
        rfm.Geographic2Map(type, zone, nan, 39.9, 0.0, &a, &b, &c);
        EXPECT_TRUE(std::isnan(a));
        rfm.Geographic2Map(type, zone, inf, -inf, inf, &a, &b, &c);
        EXPECT_FALSE(std::isfinite(a) && std::isfinite(b));
        // Whatever the inverse prints for NaN is collected and dropped. The capture has to be
        // ended in each pass, since googletest allows only one stdout capture at a time and the
        // loop starts another.
        testing::internal::CaptureStdout();
        rfm.Map2Geographic(type, zone, nan, nan, nan, &a, &b, &c);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::isnan(a));
    }
}

// National coordinate-system set-up, zone table, packed angles, ellipsoid
// catalogue.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "coords/angle_units.h"
#include "coords/dms.h"
#include "coords/ellipsoid.h"
#include "coords/national.h"
#include "coords_test_support.h"
#include "rfm/vorrask.h"

using coords_test::CoordState;
using coords_test::MessageCapture;
using coords_test::StateGuard;
using vorrask::detail::NATIONAL_COORDS_PARAMETER;

namespace {

// Input of one set-up and the values the shared record must hold afterwards. The meridian is kept
// in degrees for reading and converted to radians at the comparison; axes and shifts are in
// metres.
struct SetUpCase {
    int datum;
    int width;
    int zone;
    double meridian_deg;
    double false_easting;
    int ellipsoid;
    double a, b;
    double shift_x, shift_y, shift_z;
};

// The rows include the first and last zone of each width: 13 and 23 for 6 degrees, 24 and 46 for 3
// degrees. Ellipsoid, axes and shifts follow the datum alone; meridian and false easting follow
// width and zone.
const SetUpCase kSetUps[] = {
    {2050, 6, 13, 75.0, 13500000.0, 5, 6378245.0, 6356863.019, -43.0, -163.0, 45.0},
    {2050, 6, 23, 135.0, 23500000.0, 5, 6378245.0, 6356863.019, -43.0, -163.0, 45.0},
    {2050, 3, 39, 117.0, 39500000.0, 5, 6378245.0, 6356863.019, -43.0, -163.0, 45.0},
    {2049, 3, 46, 138.0, 46500000.0, 25, 6378140.0, 6356755.288, -97.506122515915,
     -58.730188064557, -6.267134919437},
    {2049, 3, 24, 72.0, 24500000.0, 25, 6378140.0, 6356755.288, -97.506122515915,
     -58.730188064557, -6.267134919437},
    {2049, 6, 20, 117.0, 20500000.0, 25, 6378140.0, 6356755.288, -97.506122515915,
     -58.730188064557, -6.267134919437},
};

}  // namespace

TEST(NationalSetUp, SelectsDatumAndZone) {
    StateGuard guard;
    MessageCapture capture;
    for (const SetUpCase& c : kSetUps) {
        SCOPED_TRACE(testing::Message() << c.datum << "/" << c.width << "/" << c.zone);
        ASSERT_EQ(CHINA_Coords_Parameter_Init(c.datum, c.width, c.zone), 1);
        const auto& n = NATIONAL_COORDS_PARAMETER;
        // The comparison is exact, so the set-up must reach the same double as this single
        // multiplication. Another order of operations could differ in the last bit.
        EXPECT_EQ(n.CENTRAL_MERIDIAN, c.meridian_deg * vorrask::detail::kDegToRad);
        EXPECT_EQ(n.FALSE_EASTING, c.false_easting);
        EXPECT_EQ(n.FALSE_NORTHING, 0.0);
        EXPECT_EQ(n.SCALE_FACTOR, 1.0);
        EXPECT_EQ(n.ORIGIN_LATITUDE, 0.0);
        EXPECT_EQ(n.ELLIPSOID_INDEX, c.ellipsoid);
        EXPECT_EQ(n.SEMI_MAJOR, c.a);
        EXPECT_EQ(n.SEMI_MINOR, c.b);
        EXPECT_EQ(n.SHIFT_X, c.shift_x);
        EXPECT_EQ(n.SHIFT_Y, c.shift_y);
        EXPECT_EQ(n.SHIFT_Z, c.shift_z);
    }
    EXPECT_TRUE(capture.messages().empty());
}

TEST(NationalSetUp, Zone13MeridianIsExactly75Degrees) {
    StateGuard guard;
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 13), 1);
    // The literal does not depend on kDegToRad. The other meridian checks use that constant on the
    // expected side, so they would follow a change to it unnoticed, while this one would fail.
    EXPECT_EQ(NATIONAL_COORDS_PARAMETER.CENTRAL_MERIDIAN, 1.3089969389957472);
}

// Every zone of both systems: 6 z - 3 degrees for 6 degree zones, 3 z for
// 3 degree zones, the zone number in the millions of the false easting.
TEST(NationalSetUp, EveryZoneOfBothWidths) {
    StateGuard guard;
    // The 11 zones of 6 degrees run on datum 2050 and the 23 zones of 3 degrees on datum 2049.
    // Zone 13 gives meridian 75 and false easting 13500000.
    for (int zone = 13; zone <= 23; ++zone) {
        ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, zone), 1) << zone;
        EXPECT_EQ(NATIONAL_COORDS_PARAMETER.CENTRAL_MERIDIAN, (6.0 * zone - 3.0) * vorrask::detail::kDegToRad);
        EXPECT_EQ(NATIONAL_COORDS_PARAMETER.FALSE_EASTING, zone * 1000000.0 + 500000.0);
    }
    for (int zone = 24; zone <= 46; ++zone) {
        ASSERT_EQ(CHINA_Coords_Parameter_Init(2049, 3, zone), 1) << zone;
        EXPECT_EQ(NATIONAL_COORDS_PARAMETER.CENTRAL_MERIDIAN, 3.0 * zone * vorrask::detail::kDegToRad);
        EXPECT_EQ(NATIONAL_COORDS_PARAMETER.FALSE_EASTING, zone * 1000000.0 + 500000.0);
    }
}

// Unknown datum, width or zone: result 0 and the whole coordinate state as
// it was (also the zone table, which a width-only check would rebuild).
TEST(NationalSetUp, RefusesUnknownInputAndKeepsState) {
    StateGuard guard;
    MessageCapture capture;
    struct Bad {
        int datum, width, zone;
    };
    // Each row has just one bad field, so each refusal can be traced to it. Zone 24 exists only in
    // the 3 degree system and zone 13 only in the 6 degree one, which shows that the zone is
    // checked against the width.
    const Bad cases[] = {
        {2050, 6, 24},  {2050, 3, 13},     {2049, 6, 12},      {2049, 3, 47},
        {2050, 6, 0},   {2050, 6, INT_MIN}, {2050, 3, INT_MAX}, {2051, 6, 20},
        {0, 6, 20},     {2049, 4, 20},      {2049, 0, 20},      {2049, -6, 20},
    };
    // The 3 degree set-up comes first because a 6 degree fill would overwrite its first 11
    // records, making a refused call that still rebuilt the table visible in the snapshot.
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2049, 3, 39), 1);  // 23 records filled
    ASSERT_EQ(TM_Projection_Init(), 1);
    for (const Bad& c : cases) {
        SCOPED_TRACE(testing::Message() << c.datum << "/" << c.width << "/" << c.zone);
        const CoordState before = CoordState::now();
        EXPECT_EQ(CHINA_Coords_Parameter_Init(c.datum, c.width, c.zone), 0);
        EXPECT_TRUE(before.same_bits(CoordState::now()));
    }
    EXPECT_TRUE(capture.messages().empty());
}

// The two widths share the table: a 6 degree fill leaves records 11..22 of
// an earlier 3 degree fill.
TEST(NationalSetUp, SixDegreeFillKeepsTailOfThreeDegreeTable) {
    StateGuard guard;
    // The order matters: this call fills records 0 to 22 with zones 24 to 46, and the next
    // replaces records 0 to 10 with zones 13 to 23. Record 11 therefore still holds zone 24 + 11 =
    // 35.
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 3, 30), 1);
    ASSERT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 15), 1);
    const auto& table = NATIONAL_COORDS_PARAMETER.ZONE_TABLE;
    EXPECT_EQ(table[0].ZONE, 13.0);
    EXPECT_EQ(table[10].ZONE, 23.0);
    // The table keeps meridians as packed angles, degrees * 1000000 + minutes * 1000 + seconds, so
    // 135000000 is 135 degrees and not radians.
    EXPECT_EQ(table[10].CENTRAL_MERIDIAN_DMS, 135000000.0);
    EXPECT_EQ(table[11].ZONE, 35.0);
    EXPECT_EQ(table[11].CENTRAL_MERIDIAN_DMS, 105000000.0);
    EXPECT_EQ(table[22].ZONE, 46.0);
    EXPECT_EQ(table[22].FALSE_EASTING, 46500000.0);
    // A 6 degree search does not reach the 3 degree records.
    EXPECT_EQ(CHINA_Coords_Parameter_Init(2050, 6, 35), 0);
}

namespace {

// A packed angle and what decoding it must give: 75030000 splits into 75 degrees, 30 minutes and 0
// seconds, or 75.5. A refusal returns -1 with status 1116. Since -1000000 legitimately decodes to
// -1 as well, only the status tells the two apart.
struct PackedCase {
    double packed;
    double degrees;
    int status;
    const char* message;  // nullptr: none
};

const PackedCase kPacked[] = {
    {75030000.0, 75.5, 0, nullptr},
    {-75030000.0, -75.5, 0, nullptr},
    {0.0, 0.0, 0, nullptr},
    {75000000.0, 75.0, 0, nullptr},
    {138000000.0, 138.0, 0, nullptr},
    {360000000.0, 360.0, 0, nullptr},
    {75060000.0, 76.0, 0, nullptr},
    {361000000.0, -1.0, 1116, vorrask::detail::kIllegalDmsDegrees},
    {-361000000.0, -1.0, 1116, vorrask::detail::kIllegalDmsDegrees},
    {75061000.0, -1.0, 1116, vorrask::detail::kIllegalDmsMinutes},
    {75000060.5, -1.0, 1116, vorrask::detail::kIllegalDmsSeconds},
    {1e300, -1.0, 1116, vorrask::detail::kIllegalDmsDegrees},
    {std::numeric_limits<double>::infinity(), -1.0, 1116, vorrask::detail::kIllegalDmsDegrees},
};

}  // namespace

TEST(Paksz, DecodesAndRefusesFields) {
    for (const PackedCase& c : kPacked) {
        SCOPED_TRACE(testing::Message() << std::to_string(c.packed));
        // A fresh capture for each row keeps the count of one message per refusal from including
        // earlier rows.
        MessageCapture capture;
        // The start value is neither 0 nor 1116, so success and refusal alike must write the
        // status.
        int status = -7;
        const double degrees = vorrask::detail::paksz(c.packed, &status);
        EXPECT_DOUBLE_EQ(degrees, c.degrees);
        EXPECT_EQ(status, c.status);
        if (c.message == nullptr) {
            EXPECT_TRUE(capture.messages().empty());
        } else {
            ASSERT_EQ(capture.messages().size(), 1u);
            EXPECT_EQ(capture.messages()[0], c.message);
        }
    }
}

TEST(Paksz, MessagesAreTheSystemTexts) {
    // The table above compares messages with these same constants and would accept a changed text;
    // the literals here pin the wording.
    EXPECT_STREQ(vorrask::detail::kIllegalDmsDegrees, "Illegal DMS field in paksz-deg");
    EXPECT_STREQ(vorrask::detail::kIllegalDmsMinutes, "Illegal DMS field in paksz-min");
    EXPECT_STREQ(vorrask::detail::kIllegalDmsSeconds, "Illegal DMS field in paksz-sec");
}

TEST(Paksz, LimitsAreInclusiveAndZeroIsPositive) {
    MessageCapture capture;
    int status = -1;
    EXPECT_DOUBLE_EQ(vorrask::detail::paksz(75000060.0, &status), 75.0 + 60.0 / 3600.0);
    EXPECT_EQ(status, 0);
    // Zero and negative zero compare equal, so the sign bit is examined directly. A negative zero
    // on input must also come out positive.
    EXPECT_FALSE(std::signbit(vorrask::detail::paksz(0.0, &status)));
    EXPECT_FALSE(std::signbit(vorrask::detail::paksz(-0.0, &status)));
    EXPECT_EQ(vorrask::detail::paksz(75030000.0, &status), 75.5);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(Paksz, NotANumberDecodesToNotANumber) {
    MessageCapture capture;
    int status = -1;
    // Every ordered comparison with NaN is false, so no range check refuses it. The status is 0 as
    // for a good angle, unlike infinity, and a caller has to test the value itself.
    EXPECT_TRUE(std::isnan(vorrask::detail::paksz(std::numeric_limits<double>::quiet_NaN(), &status)));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(EllipsoidCatalogue, Wgs84FromStoredFlattening) {
    vorrask::detail::ELLIPSOID_RECORD r{};
    ASSERT_EQ(vorrask::detail::Ellipsoid_Parameters(2, &r), 1);
    EXPECT_EQ(r.SEMI_MAJOR, 6378137.0);
    // The minor axis must be the three-decimal figure: computing it as a * (1 - f) gives about
    // 6356752.31402 and would fail this exact check. The squared eccentricity, by contrast, must
    // come from the flattening as f * (2 - f), about 0.00669438.
    EXPECT_EQ(r.SEMI_MINOR, 6356752.314);
    EXPECT_EQ(r.ECC_SQ, 0.0033528107 * (2.0 - 0.0033528107));
    vorrask::detail::ELLIPSOID_RECORD same{};
    ASSERT_EQ(vorrask::detail::Ellipsoid_Parameters(3, &same), 1);
    EXPECT_EQ(same.SEMI_MAJOR, r.SEMI_MAJOR);
    EXPECT_EQ(same.SEMI_MINOR, r.SEMI_MINOR);
    EXPECT_EQ(same.ECC_SQ, r.ECC_SQ);
}

TEST(EllipsoidCatalogue, SphereHasNoEccentricity) {
    vorrask::detail::ELLIPSOID_RECORD r{};
    ASSERT_EQ(vorrask::detail::Ellipsoid_Parameters(35, &r), 1);
    EXPECT_EQ(r.SEMI_MAJOR, 6370997.0);
    EXPECT_EQ(r.SEMI_MINOR, 6370997.0);
    EXPECT_EQ(r.ECC_SQ, 0.0);
}

// The national set-up's axes are the catalogue's at the datum's index.
TEST(EllipsoidCatalogue, NationalAxesMatchCatalogue) {
    StateGuard guard;
    for (int datum : {2050, 2049}) {
        ASSERT_EQ(CHINA_Coords_Parameter_Init(datum, 6, 20), 1);
        vorrask::detail::ELLIPSOID_RECORD r{};
        // The index leads the geocentric step to its ellipsoid while the projection uses the axes
        // in the record. If the two disagreed, one conversion would mix two ellipsoids.
        ASSERT_EQ(vorrask::detail::Ellipsoid_Parameters(NATIONAL_COORDS_PARAMETER.ELLIPSOID_INDEX, &r), 1);
        EXPECT_EQ(r.SEMI_MAJOR, NATIONAL_COORDS_PARAMETER.SEMI_MAJOR) << datum;
        EXPECT_EQ(r.SEMI_MINOR, NATIONAL_COORDS_PARAMETER.SEMI_MINOR) << datum;
    }
}

TEST(EllipsoidCatalogue, AssignedAndUnassignedIndices) {
    // The indices sit at the edges of the gaps: 9 and 16 enclose 10 to 15, and 25 and 32 enclose
    // 26 to 31. The second list tests the gap ends themselves and the values just outside 0 to 35.
    for (int index : {0, 9, 16, 24, 25, 32, 35}) {
        vorrask::detail::ELLIPSOID_RECORD r{};
        EXPECT_EQ(vorrask::detail::Ellipsoid_Parameters(index, &r), 1) << index;
        EXPECT_GT(r.SEMI_MAJOR, 6.3e6) << index;
    }
    for (int index : {-1, 10, 15, 26, 31, 36, INT_MAX, INT_MIN}) {
        // The record starts with three different values, so a refused lookup that cleared or
        // partly filled it would show.
        vorrask::detail::ELLIPSOID_RECORD r{1.0, 2.0, 3.0};
        EXPECT_EQ(vorrask::detail::Ellipsoid_Parameters(index, &r), 0) << index;
        EXPECT_EQ(r.SEMI_MAJOR, 1.0) << index;
        EXPECT_EQ(r.SEMI_MINOR, 2.0) << index;
        EXPECT_EQ(r.ECC_SQ, 3.0) << index;
    }
}

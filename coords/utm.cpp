/*
 * Converts between degrees on WGS 84 and UTM metres by wrapping the radian kernels of coords/tm.h.
 * The utm_ functions work on a parameter set the caller passes, such as one from utm_parameter.
 * The UTM_Projection_ functions share UTM_PARAMETER instead, so UTM_Projection_Init must run first
 * and its zone holds until the next successful call.
 */
#include "coords/utm.h"

#include <cstdio>

#include "coords/angle_units.h"
#include "coords/ellipsoid.h"

namespace vorrask::detail {

TM_PARAMETER_RECORD UTM_PARAMETER{};

namespace {

void print_to_stdout(const char* text) {
    std::printf("%s", text);
}

// Central meridian of zone z: 6 z - 183 degrees.
constexpr double kZoneWidthDeg = 6.0;
constexpr double kZoneMeridianOffsetDeg = 183.0;
constexpr double kUtmOriginLatitude = 0.0;

}  // namespace

const TmMessages kUtmStandardOutput = {
    &print_to_stdout,
    "Point projects into infinity in utm-for\n",
    "Latitude failed to converge in UTM-INVERSE",
};

bool utm_parameter(int zone, TM_PARAMETER_RECORD* record) {
    if (zone == 0 || zone < -kUtmZoneCount || zone > kUtmZoneCount) return false;
    ELLIPSOID_RECORD wgs84{};
    Ellipsoid_Parameters(kWgs84Ellipsoid, &wgs84);
    // The range check above comes first, so the negation cannot overflow.
    const int number = zone < 0 ? -zone : zone;
    // Zones 49 and -49 both give 6 * 49 - 183 = 111 degrees; only the false northing differs.
    const double central_meridian =
        (kZoneWidthDeg * number - kZoneMeridianOffsetDeg) * kDegToRad;
    const double false_northing = zone < 0 ? kUtmFalseNorthingSouth : kUtmFalseNorthingNorth;
    *record = tm_parameter_from_axes(wgs84.SEMI_MAJOR, wgs84.SEMI_MINOR, kUtmScaleFactor,
                                     central_meridian, kUtmOriginLatitude, kUtmFalseEasting,
                                     false_northing);
    return true;
}

int utm_forward(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double lon,
                double lat, double* x, double* y) {
    return tm_forward(p, messages, lon * kDegToRad, lat * kDegToRad, x, y);
}

int utm_inverse(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double x, double y,
                double* lon, double* lat) {
    double lon_rad = 0.0;
    double lat_rad = 0.0;
    // Results land in locals first, so a failure leaves the caller's outputs unwritten and no
    // radians reach them.
    const int result = tm_inverse(p, messages, x, y, &lon_rad, &lat_rad);
    if (result != kTmOk) return result;
    *lon = lon_rad * kRadToDeg;
    *lat = lat_rad * kRadToDeg;
    return result;
}

int UTM_Projection_Init(int zone) {
    // A refused zone keeps the previous set, and later conversions would use it without notice
    // unless the caller checks for 0.
    return utm_parameter(zone, &UTM_PARAMETER) ? 1 : 0;
}

int UTM_Projection_Forward(double lon, double lat, double* x, double* y) {
    return utm_forward(UTM_PARAMETER, kUtmStandardOutput, lon, lat, x, y);
}

int UTM_Projection_Inverse(double x, double y, double* lon, double* lat) {
    return utm_inverse(UTM_PARAMETER, kUtmStandardOutput, x, y, lon, lat);
}

}  // namespace vorrask::detail

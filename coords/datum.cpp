// Datum conversion between the national grid and WGS84: Transverse
// Mercator on the national ellipsoid, then a three-parameter translation of
// geocentric coordinates.
#include "coords/angle_units.h"
#include "coords/ellipsoid.h"
#include "coords/geocentric.h"
#include "coords/national.h"
#include "coords/tm.h"
#include "rfm/vorrask.h"

void CHINA_2_WGS84(double easting, double northing, double height, double* lon, double* lat,
                   double* h) {
    using namespace vorrask::detail;
    TM_Projection_Init();
    double lambda = 0.0;
    double phi = 0.0;
    // A northing whose footpoint does not converge has no point on the
    // Earth: the outputs stay as they were.
    if (TM_Projection_Inverse(easting, northing, &lambda, &phi) != kTmOk) return;

    const NATIONAL_COORDS_RECORD& n = NATIONAL_COORDS_PARAMETER;
    double X = 0.0, Y = 0.0, Z = 0.0;
    Geodetic_2_Geocentric(n.ELLIPSOID_INDEX, lambda * kRadToDeg, phi * kRadToDeg, height, &X, &Y,
                          &Z);
    X = X + n.SHIFT_X;
    Y = Y + n.SHIFT_Y;
    Z = Z + n.SHIFT_Z;
    Geocentric_2_Geodetic(kWgs84Ellipsoid, X, Y, Z, lon, lat, h);
}

void WGS84_2_CHINA(double lon, double lat, double h, double* easting, double* northing,
                   double* height) {
    using namespace vorrask::detail;
    TM_Projection_Init();
    const NATIONAL_COORDS_RECORD& n = NATIONAL_COORDS_PARAMETER;
    double X = 0.0, Y = 0.0, Z = 0.0;
    Geodetic_2_Geocentric(kWgs84Ellipsoid, lon, lat, h, &X, &Y, &Z);
    X = X - n.SHIFT_X;
    Y = Y - n.SHIFT_Y;
    Z = Z - n.SHIFT_Z;
    double lon_national = 0.0, lat_national = 0.0, h_national = 0.0;
    Geocentric_2_Geodetic(n.ELLIPSOID_INDEX, X, Y, Z, &lon_national, &lat_national, &h_national);
    TM_Projection_Forward(lon_national * kDegToRad, lat_national * kDegToRad, easting, northing);
    *height = h_national;
}

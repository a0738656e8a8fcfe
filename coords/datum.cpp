// Datum conversion between the national grid and WGS84: Transverse
// Mercator on the national ellipsoid, then a three-parameter translation of
// geocentric coordinates.
#include "coords/datum.h"

#include "coords/angle_units.h"
#include "coords/geocentric.h"
#include "rfm/vorrask.h"

namespace vorrask::detail {

DatumStep national_datum_step(const NATIONAL_COORDS_RECORD& n) {
    DatumStep d{};
    // The national index is always one the catalogue assigns (0 before any
    // set-up, then 5 or 25).
    Ellipsoid_Parameters(n.ELLIPSOID_INDEX, &d.national);
    Ellipsoid_Parameters(kWgs84Ellipsoid, &d.wgs84);
    d.shift_x = n.SHIFT_X;
    d.shift_y = n.SHIFT_Y;
    d.shift_z = n.SHIFT_Z;
    return d;
}

int national_to_wgs84(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                      const DatumStep& d, double easting, double northing, double height,
                      double* lon, double* lat, double* h) {
    double lambda = 0.0;
    double phi = 0.0;
    // A northing whose footpoint does not converge has no point on the
    // Earth: the outputs stay as they were.
    const int result = tm_inverse(tm, messages, easting, northing, &lambda, &phi);
    if (result != kTmOk) return result;

    double X = 0.0, Y = 0.0, Z = 0.0;
    geodetic_to_geocentric(d.national, lambda * kRadToDeg, phi * kRadToDeg, height, &X, &Y, &Z);
    X = X + d.shift_x;
    Y = Y + d.shift_y;
    Z = Z + d.shift_z;
    geocentric_to_geodetic(d.wgs84, X, Y, Z, lon, lat, h);
    return result;
}

int wgs84_to_national(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                      const DatumStep& d, double lon, double lat, double h, double* easting,
                      double* northing, double* height) {
    double X = 0.0, Y = 0.0, Z = 0.0;
    geodetic_to_geocentric(d.wgs84, lon, lat, h, &X, &Y, &Z);
    X = X - d.shift_x;
    Y = Y - d.shift_y;
    Z = Z - d.shift_z;
    double lon_national = 0.0, lat_national = 0.0, h_national = 0.0;
    geocentric_to_geodetic(d.national, X, Y, Z, &lon_national, &lat_national, &h_national);
    const int result = tm_forward(tm, messages, lon_national * kDegToRad,
                                  lat_national * kDegToRad, easting, northing);
    *height = h_national;
    return result;
}

}  // namespace vorrask::detail

void CHINA_2_WGS84(double easting, double northing, double height, double* lon, double* lat,
                   double* h) {
    using namespace vorrask::detail;
    TM_Projection_Init();
    national_to_wgs84(TM_PARAMETER, kTmMessageBox, national_datum_step(NATIONAL_COORDS_PARAMETER),
                      easting, northing, height, lon, lat, h);
}

void WGS84_2_CHINA(double lon, double lat, double h, double* easting, double* northing,
                   double* height) {
    using namespace vorrask::detail;
    TM_Projection_Init();
    wgs84_to_national(TM_PARAMETER, kTmMessageBox, national_datum_step(NATIONAL_COORDS_PARAMETER),
                      lon, lat, h, easting, northing, height);
}

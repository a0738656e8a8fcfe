// The national grids' conversion to and from WGS84 as pure functions of a
// set-up done once: the zone's Transverse Mercator parameters and the datum
// step (both ellipsoids and the translation). CHINA_2_WGS84 and
// WGS84_2_CHINA run them on the module-wide state; the conversion objects
// on their own copy.
#ifndef VORRASK_COORDS_DATUM_H
#define VORRASK_COORDS_DATUM_H

#include "coords/ellipsoid.h"
#include "coords/national.h"
#include "coords/tm.h"

namespace vorrask::detail {

struct DatumStep {
    ELLIPSOID_RECORD national;  // the national datum's ellipsoid
    ELLIPSOID_RECORD wgs84;
    double shift_x, shift_y, shift_z;  // national geocentric + shift = WGS84
};

// The datum step of a national set-up.
DatumStep national_datum_step(const NATIONAL_COORDS_RECORD& n);

// The Transverse Mercator parameters of a national set-up's zone.
TM_PARAMETER_RECORD national_tm_parameter(const NATIONAL_COORDS_RECORD& n);

// Easting, northing, national height to WGS84 longitude, latitude (degrees)
// and height. Returns the inverse projection's code; outputs unwritten
// unless it is 1.
int national_to_wgs84(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                      const DatumStep& d, double easting, double northing, double height,
                      double* lon, double* lat, double* h);

// WGS84 to easting, northing and national height. Returns the forward
// projection's code; easting and northing are unwritten unless it is 1, the
// height is always written.
int wgs84_to_national(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                      const DatumStep& d, double lon, double lat, double h, double* easting,
                      double* northing, double* height);

// Four points (arrays of four) at once, each with the bits and the
// unwritten outputs it gets alone; result[k] is point k's code.
void national_to_wgs84_4(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                         const DatumStep& d, const double* easting, const double* northing,
                         const double* height, double* lon, double* lat, double* h,
                         int* result);
void wgs84_to_national_4(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                         const DatumStep& d, const double* lon, const double* lat,
                         const double* h, double* easting, double* northing, double* height,
                         int* result);

}  // namespace vorrask::detail

#endif

// Geodetic (longitude, latitude in degrees, ellipsoidal height in metres)
// and geocentric Cartesian coordinates (metres; X toward longitude 0 on the
// equator, Y toward 90 degrees east, Z toward the north pole) on an
// ellipsoid of the catalogue (coords/ellipsoid.h).
#ifndef VORRASK_COORDS_GEOCENTRIC_H
#define VORRASK_COORDS_GEOCENTRIC_H

#include "coords/ellipsoid.h"

namespace vorrask::detail {

// The two conversions on an ellipsoid record already looked up; the
// functions by catalogue index below look it up and call these.
void geodetic_to_geocentric(const ELLIPSOID_RECORD& e, double lon, double lat, double h,
                            double* X, double* Y, double* Z);
void geocentric_to_geodetic(const ELLIPSOID_RECORD& e, double X, double Y, double Z,
                            double* lon, double* lat, double* h);
// Four points (arrays of four) at once, each with the bits it gets alone.
void geocentric_to_geodetic4(const ELLIPSOID_RECORD& e, const double* X, const double* Y,
                             const double* Z, double* lon, double* lat, double* h);

// Returns 1, or 0 with the outputs unwritten when the catalogue does not
// assign index.
int Geodetic_2_Geocentric(int index, double lon, double lat, double h, double* X, double* Y,
                          double* Z);

// Fixed-point iteration on the latitude, at most 100 passes; an undefined
// input (NaN) ends it. Returns 1, or 0 with the outputs unwritten when the
// catalogue does not assign index.
int Geocentric_2_Geodetic(int index, double X, double Y, double Z, double* lon, double* lat,
                          double* h);

// Most passes Geocentric_2_Geodetic makes; ordinary input settles within
// about ten.
constexpr int kGeodeticMaxPasses = 100;

}  // namespace vorrask::detail

#endif

// Datum conversion between the national grid and WGS84: Transverse
// Mercator on the national ellipsoid, then a three-parameter translation of
// geocentric coordinates.
#include "coords/datum.h"

#include "coords/angle_units.h"
#include "coords/geocentric.h"
#include "rfm/vorrask.h"

namespace vorrask::detail {

// The step starts zeroed and holds copies of what it reads, so a later change to n does not reach
// a step already built.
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

namespace {

// The latitude iteration of K points at once (coords/geocentric.h).
template <int K>
void geodetic_of(const ELLIPSOID_RECORD& e, const double* X, const double* Y, const double* Z,
                 double* lon, double* lat, double* h) {
    // K must be 1 or 4: any value other than 1 takes the four-point routine, which reads and
    // writes four elements of each array.
    if constexpr (K == 1)
        geocentric_to_geodetic(e, X[0], Y[0], Z[0], lon, lat, h);
    else
        geocentric_to_geodetic4(e, X, Y, Z, lon, lat, h);
}

// Runs in three stages: each point is unprojected and shifted on its own, all K then go through
// the latitude iteration together, and the points that succeeded are copied out. The outputs lon,
// lat and h are written only after every input has been read.
template <int K>
void national_to_wgs84_lanes(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                             const DatumStep& d, const double* easting, const double* northing,
                             const double* height, double* lon, double* lat, double* h,
                             int* result) {
    double X[K], Y[K], Z[K];
    for (int k = 0; k < K; ++k) {
        double lambda = 0.0;
        double phi = 0.0;
        // A northing whose footpoint does not converge has no point on the
        // Earth: its outputs stay as they were.
        result[k] = tm_inverse(tm, messages, easting[k], northing[k], &lambda, &phi);
        if (result[k] != kTmOk) {
            // A failed lane still goes through the shared iteration, so it needs defined values.
            // Zeros make Z / p there 0 / 0, and the resulting NaN ends that lane after its first
            // pass without disturbing the others.
            X[k] = Y[k] = Z[k] = 0.0;
            continue;
        }
        // The inverse projection gives radians, while this call takes degrees. It must use the
        // national ellipsoid, and the shift must follow it, because the translation holds between
        // geocentric axes and not between angles.
        geodetic_to_geocentric(d.national, lambda * kRadToDeg, phi * kRadToDeg, height[k], &X[k],
                               &Y[k], &Z[k]);
        X[k] = X[k] + d.shift_x;
        Y[k] = Y[k] + d.shift_y;
        Z[k] = Z[k] + d.shift_z;
    }
    // The iteration writes every lane, failed ones included, so its results land in locals first;
    // writing straight to the caller's arrays would overwrite outputs that have to stay as they
    // were.
    double glon[K], glat[K], gh[K];
    geodetic_of<K>(d.wgs84, X, Y, Z, glon, glat, gh);
    for (int k = 0; k < K; ++k) {
        if (result[k] != kTmOk) continue;
        lon[k] = glon[k];
        lat[k] = glat[k];
        h[k] = gh[k];
    }
}

// The reverse order: geocentric on WGS84, shift subtracted, iteration on the national ellipsoid,
// projection last. No step before the projection reports failure, so no lane needs masking.
template <int K>
void wgs84_to_national_lanes(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                             const DatumStep& d, const double* lon, const double* lat,
                             const double* h, double* easting, double* northing, double* height,
                             int* result) {
    double X[K], Y[K], Z[K];
    for (int k = 0; k < K; ++k) {
        geodetic_to_geocentric(d.wgs84, lon[k], lat[k], h[k], &X[k], &Y[k], &Z[k]);
        X[k] = X[k] - d.shift_x;
        Y[k] = Y[k] - d.shift_y;
        Z[k] = Z[k] - d.shift_z;
    }
    double lon_national[K], lat_national[K], h_national[K];
    geodetic_of<K>(d.national, X, Y, Z, lon_national, lat_national, h_national);
    for (int k = 0; k < K; ++k) {
        // The projection gets the caller's own slots, so an easting or northing it leaves
        // unwritten keeps its earlier value.
        result[k] = tm_forward(tm, messages, lon_national[k] * kDegToRad,
                               lat_national[k] * kDegToRad, &easting[k], &northing[k]);
        // Copied whatever the code says, since the height comes from the ellipsoid step and not
        // from the projection.
        height[k] = h_national[k];
    }
}

}  // namespace

int national_to_wgs84(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                      const DatumStep& d, double easting, double northing, double height,
                      double* lon, double* lat, double* h) {
    int result = kTmOk;
    national_to_wgs84_lanes<1>(tm, messages, d, &easting, &northing, &height, lon, lat, h,
                               &result);
    return result;
}

int wgs84_to_national(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                      const DatumStep& d, double lon, double lat, double h, double* easting,
                      double* northing, double* height) {
    int result = kTmOk;
    wgs84_to_national_lanes<1>(tm, messages, d, &lon, &lat, &h, easting, northing, height,
                               &result);
    return result;
}

// Only the latitude iteration runs the four points side by side; the inverse projection is still
// called once per point.
void national_to_wgs84_4(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                         const DatumStep& d, const double* easting, const double* northing,
                         const double* height, double* lon, double* lat, double* h,
                         int* result) {
    national_to_wgs84_lanes<4>(tm, messages, d, easting, northing, height, lon, lat, h, result);
}

void wgs84_to_national_4(const TM_PARAMETER_RECORD& tm, const TmMessages& messages,
                         const DatumStep& d, const double* lon, const double* lat,
                         const double* h, double* easting, double* northing, double* height,
                         int* result) {
    wgs84_to_national_lanes<4>(tm, messages, d, lon, lat, h, easting, northing, height, result);
}

}  // namespace vorrask::detail

// The projection's code is dropped here, so a failed point shows only as outputs that still hold
// what the caller put in them. The datum step is rebuilt on each call.
void CHINA_2_WGS84(double easting, double northing, double height, double* lon, double* lat,
                   double* h) {
    using namespace vorrask::detail;
    TM_Projection_Init();
    national_to_wgs84(TM_PARAMETER, kTmMessageBox, national_datum_step(NATIONAL_COORDS_PARAMETER),
                      easting, northing, height, lon, lat, h);
}

// The code is dropped here too, and height is written even when the projection fails, so a new
// height does not prove that easting and northing are valid.
void WGS84_2_CHINA(double lon, double lat, double h, double* easting, double* northing,
                   double* height) {
    using namespace vorrask::detail;
    TM_Projection_Init();
    wgs84_to_national(TM_PARAMETER, kTmMessageBox, national_datum_step(NATIONAL_COORDS_PARAMETER),
                      lon, lat, h, easting, northing, height);
}

// Transverse Mercator projection (Snyder, USGS Professional Paper 1395):
// ellipsoidal series to the fifth power of the longitude term in the
// easting and the sixth in the northing, an iterated footpoint latitude in
// the inverse, and a spherical form for nearly spherical ellipsoids.
//
// One parameter set type serves the national grids (TM_PARAMETER, radians,
// messages in the message box) and UTM (UTM_PARAMETER, see coords/utm.h);
// what differs between them is passed in as TmMessages.
#ifndef VORRASK_COORDS_TM_H
#define VORRASK_COORDS_TM_H

#include <cstdint>

namespace vorrask::detail {

// Result codes of the conversions.
constexpr int kTmOk = 1;
constexpr int kTmInfinity = 93;        // point projects into infinity (spherical)
constexpr int kTmNoConvergence = 95;   // footpoint latitude did not converge

// Derived constants of one Transverse Mercator zone. Angles in radians,
// lengths in metres.
struct TM_PARAMETER_RECORD {
    double SEMI_MAJOR;        // a
    double SCALE_FACTOR;      // k0 on the central meridian
    double CENTRAL_MERIDIAN;  // lambda0
    double ORIGIN_LATITUDE;   // phi0
    double FALSE_EASTING;     // FE
    double FALSE_NORTHING;    // FN
    double ECC_SQ;            // e^2 = 1 - (b / a)^2
    double SECOND_ECC_SQ;     // e'^2 = e^2 / (1 - e^2)
    double MERIDIAN_C0;       // meridian-distance series c0..c3
    double MERIDIAN_C1;
    double MERIDIAN_C2;
    double MERIDIAN_C3;
    double MERIDIAN_ORIGIN;   // M0 = a * Meridian_Distance(phi0)
    std::int32_t SPHERE;      // 1: spherical formulas (e^2 < 0.00001)
};

// The national grids' parameter set; zero when the library is loaded,
// written only by TM_Projection_Init.
extern TM_PARAMETER_RECORD TM_PARAMETER;

// How a parameter set reports its two failures: the function that shows a
// text and the two texts.
struct TmMessages {
    void (*show)(const char* text);
    const char* infinity;
    const char* no_convergence;
};

// The national grids' messages, shown in the message box.
extern const TmMessages kTmMessageBox;

// No messages: for callers that report the result codes themselves.
extern const TmMessages kTmSilent;

// Derives a parameter set from the axes (the eccentricity comes from a and
// b, not from a catalogued flattening) and a zone's definition.
TM_PARAMETER_RECORD tm_parameter_from_axes(double semi_major, double semi_minor,
                                           double scale_factor, double central_meridian,
                                           double origin_latitude, double false_easting,
                                           double false_northing);

// Longitude and latitude in radians to easting and northing. Returns 1, or
// 93 (spherical form, |B| = 1) with a message and the outputs unwritten.
int tm_forward(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double lon,
               double lat, double* x, double* y);

// Easting and northing to longitude and latitude in radians. Returns 1, or
// 95 when the footpoint latitude has not converged after 7 steps, with a
// message and the outputs unwritten.
int tm_inverse(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double x, double y,
               double* lon, double* lat);

// How far a zone's coordinates reach from its false easting and northing:
// the zone covers the hemisphere within 90 degrees of its central meridian,
// whose northings lie within the pole's meridian distance of the origin's
// (times the scale factor) and whose eastings reach farthest on the equator
// at 90 degrees, where the series puts that point. Metres; infinite on the
// sphere, whose equator at 90 degrees projects into infinity.
struct TmReach {
    double easting;
    double northing;
};
TmReach tm_reach(const TM_PARAMETER_RECORD& p);

// False when (x, y) lie beyond the reach (NaN is not beyond). Northings
// within a millimetre past the pole pass: the pole's own northing, written
// and read back, may round past it.
bool tm_within_reach(const TM_PARAMETER_RECORD& p, const TmReach& reach, double x, double y);

// Brings an angle into -pi..pi in at most five passes (pi stays pi).
// Integer parts are taken in floating point: huge, infinite and NaN angles
// are safe (the latter two come back non-finite).
double Normalize_Longitude(double x);

// Arcsine with the argument clamped to -1..1.
double Clamped_Asin(double x);

// c0 phi - c1 sin 2phi + c2 sin 4phi - c3 sin 6phi; times a it is the
// meridian arc from the equator.
double Meridian_Distance(double c0, double c1, double c2, double c3, double phi);

}  // namespace vorrask::detail

#endif

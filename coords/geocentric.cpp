#include "coords/geocentric.h"

#include <cmath>

#include "coords/angle_units.h"
#include "coords/ellipsoid.h"

namespace vorrask::detail {

namespace {

// Passes go on while latitude or height still move by at least this much.
constexpr double kGeodeticTolerance = 1e-15;

}  // namespace

void geodetic_to_geocentric(const ELLIPSOID_RECORD& e, double lon, double lat, double h,
                            double* X, double* Y, double* Z) {
    const double lambda = lon * kDegToRad;
    const double phi = lat * kDegToRad;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double N = e.SEMI_MAJOR / std::sqrt(1.0 - e.ECC_SQ * (sin_phi * sin_phi));
    *X = (N + h) * cos_phi * std::cos(lambda);
    *Y = (N + h) * cos_phi * std::sin(lambda);
    *Z = (N * (1.0 - e.ECC_SQ) + h) * sin_phi;
}

// The height of each pass is taken as p cos(phi) + Z sin(phi) - a^2 / N
// (the distance from the ellipsoid along the normal), which holds on every
// meridian and at the poles. The quotient X / (cos(phi) cos(lambda)) - N
// loses all precision where X vanishes (90 degrees east or west) and gives
// -N there, and gives -N at the poles.
//
// Each latitude depends on the one before only, so once a latitude comes
// back two passes later the passes alternate between two states for good,
// the tolerance is never met again, and the last of the passes is known:
// the loop stops there with the very state the full count would reach.
void geocentric_to_geodetic(const ELLIPSOID_RECORD& e, double X, double Y, double Z,
                            double* lon, double* lat, double* h) {
    const double a = e.SEMI_MAJOR;
    const double es = e.ECC_SQ;

    const double lambda = std::atan2(Y, X);
    const double p = std::sqrt(X * X + Y * Y);
    double phi = std::atan(Z / p);
    double height = std::sqrt(X * X + Y * Y + Z * Z) - a;
    double sin_phi = std::sin(phi);

    // The state two passes back (only meaningful from the second pass on).
    double phi_before = phi;
    double phi_new = phi;
    double height_new = height;
    for (int pass = 0; pass < kGeodeticMaxPasses; ++pass) {
        const double N = a / std::sqrt(1.0 - es * (sin_phi * sin_phi));
        phi_new = std::atan((Z + es * N * sin_phi) / p);
        const double sin_new = std::sin(phi_new);
        height_new = p * std::cos(phi_new) + Z * sin_new -
                     a * std::sqrt(1.0 - es * (sin_new * sin_new));
        // A difference that is not a number ends the passes.
        const bool moving = std::fabs(phi_new - phi) >= kGeodeticTolerance ||
                            std::fabs(height_new - height) >= kGeodeticTolerance;
        if (moving && pass >= 1 && phi_new == phi_before) {
            // Passes pass+1 .. max-1 remain; an odd number of them ends on
            // the other state of the pair.
            if ((kGeodeticMaxPasses - 1 - pass) % 2 == 1) {
                phi_new = phi;
                height_new = height;
            }
            break;
        }
        phi_before = phi;
        phi = phi_new;
        height = height_new;
        sin_phi = sin_new;
        if (!moving) break;
    }

    *lon = lambda * kRadToDeg;
    *lat = phi_new * kRadToDeg;
    *h = height_new;
}

int Geodetic_2_Geocentric(int index, double lon, double lat, double h, double* X, double* Y,
                          double* Z) {
    ELLIPSOID_RECORD e{};
    if (Ellipsoid_Parameters(index, &e) != 1) return 0;
    geodetic_to_geocentric(e, lon, lat, h, X, Y, Z);
    return 1;
}

int Geocentric_2_Geodetic(int index, double X, double Y, double Z, double* lon, double* lat,
                          double* h) {
    ELLIPSOID_RECORD e{};
    if (Ellipsoid_Parameters(index, &e) != 1) return 0;
    geocentric_to_geodetic(e, X, Y, Z, lon, lat, h);
    return 1;
}

}  // namespace vorrask::detail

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
//
// K points go through the passes side by side, each on its own: the
// independent chains of the lanes overlap in the processor, and every lane
// computes exactly what a lone point would.
template <int K>
void geodetic_lanes(const ELLIPSOID_RECORD& e, const double* X, const double* Y,
                    const double* Z, double* lon, double* lat, double* h) {
    const double a = e.SEMI_MAJOR;
    const double es = e.ECC_SQ;

    double p[K], phi[K], height[K], sin_phi[K], phi_before[K], phi_new[K], height_new[K];
    bool done[K];
    int left = K;
    for (int k = 0; k < K; ++k) {
        lon[k] = std::atan2(Y[k], X[k]) * kRadToDeg;
        p[k] = std::sqrt(X[k] * X[k] + Y[k] * Y[k]);
        phi[k] = std::atan(Z[k] / p[k]);
        height[k] = std::sqrt(X[k] * X[k] + Y[k] * Y[k] + Z[k] * Z[k]) - a;
        sin_phi[k] = std::sin(phi[k]);
        // The state two passes back (only meaningful from the second pass on).
        phi_before[k] = phi_new[k] = phi[k];
        height_new[k] = height[k];
        done[k] = false;
    }
    for (int pass = 0; pass < kGeodeticMaxPasses && left > 0; ++pass) {
        for (int k = 0; k < K; ++k) {
            if (done[k]) continue;
            const double N = a / std::sqrt(1.0 - es * (sin_phi[k] * sin_phi[k]));
            phi_new[k] = std::atan((Z[k] + es * N * sin_phi[k]) / p[k]);
            const double sin_new = std::sin(phi_new[k]);
            height_new[k] = p[k] * std::cos(phi_new[k]) + Z[k] * sin_new -
                            a * std::sqrt(1.0 - es * (sin_new * sin_new));
            // A difference that is not a number ends the passes.
            const bool moving = std::fabs(phi_new[k] - phi[k]) >= kGeodeticTolerance ||
                                std::fabs(height_new[k] - height[k]) >= kGeodeticTolerance;
            if (moving && pass >= 1 && phi_new[k] == phi_before[k]) {
                // Passes pass+1 .. max-1 remain; an odd number of them ends
                // on the other state of the pair.
                if ((kGeodeticMaxPasses - 1 - pass) % 2 == 1) {
                    phi_new[k] = phi[k];
                    height_new[k] = height[k];
                }
                done[k] = true;
                --left;
                continue;
            }
            phi_before[k] = phi[k];
            phi[k] = phi_new[k];
            height[k] = height_new[k];
            sin_phi[k] = sin_new;
            if (!moving) {
                done[k] = true;
                --left;
            }
        }
    }
    for (int k = 0; k < K; ++k) {
        lat[k] = phi_new[k] * kRadToDeg;
        h[k] = height_new[k];
    }
}

void geocentric_to_geodetic(const ELLIPSOID_RECORD& e, double X, double Y, double Z,
                            double* lon, double* lat, double* h) {
    geodetic_lanes<1>(e, &X, &Y, &Z, lon, lat, h);
}

void geocentric_to_geodetic4(const ELLIPSOID_RECORD& e, const double* X, const double* Y,
                             const double* Z, double* lon, double* lat, double* h) {
    geodetic_lanes<4>(e, X, Y, Z, lon, lat, h);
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

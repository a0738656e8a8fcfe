// Transverse Mercator kernels and the numeric routines they share.
#include "coords/tm.h"

#include <cmath>

#include "coords/angle_units.h"

namespace vorrask::detail {

namespace {

constexpr double kInvPi = 1 / kPi;

// Largest 32-bit signed integer: the reduction by whole turns works in
// three scales so that the count of periods stays below it.
constexpr double kMaxTurnCount = 2147483647.0;
struct TurnScale {
    double inverse_period;
    double period;
};
constexpr TurnScale kTurnScales[] = {
    {0.15915494309189535, 6.283185307179586},       // 2 pi
    {7.41122957160732e-11, 13493037698.238832},     // 2147483647 * 2 pi
    {3.4511227075473714e-20, 2.897607777935765e+19}, // 4.61168601e18 * 2 pi
};
constexpr int kNormalizePasses = 5;

// Spherical formulas below this e^2.
constexpr double kSphereEccSq = 0.00001;
// |(|B| - 1)| below this: the point lies 90 degrees from the central
// meridian on the sphere's equator of the projection.
constexpr double kInfinityTolerance = 1e-10;
// Footpoint latitude: converged when a step is at most this; at most this
// many steps.
constexpr double kFootpointTolerance = 1e-10;
constexpr int kFootpointSteps = 7;

// Reciprocals of the series denominators in the forward.
constexpr double kSixth = 0.16666666666666666;
constexpr double kTwentieth = 0.05;
constexpr double kTwentyFourth = 0.041666666666666664;
constexpr double kThirtieth = 0.03333333333333333;

// -1 for x < 0, else +1 (also for 0 and NaN).
double sign(double x) {
    return x < 0.0 ? -1.0 : 1.0;
}

// Arccosine with the argument clamped to -1..1.
double Clamped_Acos(double x) {
    if (x > 1.0) x = 1.0;
    if (x < -1.0) x = -1.0;
    return std::acos(x);
}

void show_nothing(const char*) {}

}  // namespace

const TmMessages kTmSilent = {&show_nothing, "", ""};

double Normalize_Longitude(double x) {
    for (int pass = 0; pass < kNormalizePasses && std::fabs(x) > kPi; ++pass) {
        if (std::trunc(std::fabs(x * kInvPi)) < 2.0) {
            x = x - sign(x) * kTwoPi;
            continue;
        }
        bool reduced = false;
        for (const TurnScale& scale : kTurnScales) {
            if (std::trunc(std::fabs(x * scale.inverse_period)) < kMaxTurnCount) {
                x = x - std::trunc(x * scale.inverse_period) * scale.period;
                reduced = true;
                break;
            }
        }
        if (!reduced) x = x - sign(x) * kTwoPi;
    }
    return x;
}

double Clamped_Asin(double x) {
    if (x > 1.0) x = 1.0;
    if (x < -1.0) x = -1.0;
    return std::asin(x);
}

double Meridian_Distance(double c0, double c1, double c2, double c3, double phi) {
    return c0 * phi - c1 * std::sin(2.0 * phi) + c2 * std::sin(4.0 * phi) -
           c3 * std::sin(6.0 * phi);
}

TM_PARAMETER_RECORD tm_parameter_from_axes(double semi_major, double semi_minor,
                                           double scale_factor, double central_meridian,
                                           double origin_latitude, double false_easting,
                                           double false_northing) {
    TM_PARAMETER_RECORD p{};
    p.SEMI_MAJOR = semi_major;
    p.SCALE_FACTOR = scale_factor;
    p.CENTRAL_MERIDIAN = central_meridian;
    p.ORIGIN_LATITUDE = origin_latitude;
    p.FALSE_EASTING = false_easting;
    p.FALSE_NORTHING = false_northing;

    const double ratio = semi_minor / semi_major;
    const double es = 1.0 - ratio * ratio;
    p.ECC_SQ = es;
    // The meridian distance's series in e^2, nested:
    //   C0 = 1 - e^2/4 - 3 e^4/64 - 5 e^6/256,  C1 = 3/8 (e^2 + e^4/4 + 15 e^6/128),
    //   C2 = 15/256 (e^4 + 3 e^6/4),            C3 = 35/3072 e^6.
    // Multiplying or dividing by a power of two is exact, so 5 es / 4 has the
    // bits of 1.25 es; 35.0 / 3072 is folded into one constant first.
    p.MERIDIAN_C0 = 1.0 - es / 4 * (1.0 + es / 16 * (3.0 + 5 * es / 4));
    p.MERIDIAN_C1 = 3 * es / 8 * (1.0 + es / 4 * (1.0 + 15 * es / 32));
    p.MERIDIAN_C2 = 15 * es / 256 * es * (1.0 + 3 * es / 4);
    p.MERIDIAN_C3 = 35.0 / 3072 * es * es * es;
    p.MERIDIAN_ORIGIN = semi_major * Meridian_Distance(p.MERIDIAN_C0, p.MERIDIAN_C1,
                                                       p.MERIDIAN_C2, p.MERIDIAN_C3,
                                                       origin_latitude);
    p.SECOND_ECC_SQ = es / (1.0 - es);
    p.SPHERE = es < kSphereEccSq ? 1 : 0;
    return p;
}

int tm_forward(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double lon,
               double lat, double* x, double* y) {
    const double a = p.SEMI_MAJOR;
    const double k0 = p.SCALE_FACTOR;
    const double dlon = Normalize_Longitude(lon - p.CENTRAL_MERIDIAN);
    const double sin_phi = std::sin(lat);
    const double cos_phi = std::cos(lat);

    if (p.SPHERE != 0) {
        const double b = cos_phi * std::sin(dlon);
        if (std::fabs(std::fabs(b) - 1.0) < kInfinityTolerance) {
            messages.show(messages.infinity);
            return kTmInfinity;
        }
        // The spherical form carries no false easting or northing.
        *x = 0.5 * k0 * a * std::log((1.0 + b) / (1.0 - b));
        // Rounding can carry the quotient a hair past 1 (on the equator it
        // is cos / |cos|); clamped, such points get q = 0 instead of NaN.
        double q = Clamped_Acos(cos_phi * std::cos(dlon) / std::sqrt(1.0 - b * b));
        if (lat < 0.0) q = -q;
        *y = k0 * a * (q - p.ORIGIN_LATITUDE);
        return kTmOk;
    }

    const double es = p.ECC_SQ;
    const double esp = p.SECOND_ECC_SQ;
    const double A = cos_phi * dlon;
    const double A2 = A * A;
    const double C = esp * (cos_phi * cos_phi);
    const double t = std::tan(lat);
    const double T = t * t;
    const double N = a / std::sqrt(1.0 - es * (sin_phi * sin_phi));
    const double M = a * Meridian_Distance(p.MERIDIAN_C0, p.MERIDIAN_C1, p.MERIDIAN_C2,
                                           p.MERIDIAN_C3, lat);

    *x = k0 * N * A *
             (1.0 + A2 * kSixth *
                        (1.0 - T + C + A2 * kTwentieth * (5.0 - 18.0 * T + T * T + 72.0 * C -
                                                          58.0 * esp))) +
         p.FALSE_EASTING;
    *y = k0 * (M - p.MERIDIAN_ORIGIN +
               N * t * A2 *
                   (0.5 + A2 * kTwentyFourth *
                              (5.0 - T + 9.0 * C + 4.0 * (C * C) +
                               A2 * kThirtieth *
                                   (61.0 - 58.0 * T + T * T + 600.0 * C - 330.0 * esp)))) +
         p.FALSE_NORTHING;
    return kTmOk;
}

int tm_inverse(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double x, double y,
               double* lon, double* lat) {
    const double a = p.SEMI_MAJOR;
    const double k0 = p.SCALE_FACTOR;
    const double lambda0 = p.CENTRAL_MERIDIAN;

    if (p.SPHERE != 0) {
        // The spherical form subtracts neither false easting nor northing.
        const double f = std::exp(x / (k0 * a));
        const double g = 0.5 * (f - 1.0 / f);
        const double theta = p.ORIGIN_LATITUDE + y / (k0 * a);
        const double h = std::cos(theta);
        double phi = Clamped_Asin(std::sqrt((1.0 - h * h) / (1.0 + g * g)));
        if (theta < 0.0) phi = -phi;
        *lat = phi;
        *lon = (g == 0.0 && h == 0.0) ? lambda0 : Normalize_Longitude(std::atan2(g, h) + lambda0);
        return kTmOk;
    }

    const double es = p.ECC_SQ;
    const double esp = p.SECOND_ECC_SQ;
    const double c0 = p.MERIDIAN_C0;
    const double c1 = p.MERIDIAN_C1;
    const double c2 = p.MERIDIAN_C2;
    const double c3 = p.MERIDIAN_C3;
    const double dx = x - p.FALSE_EASTING;
    const double dy = y - p.FALSE_NORTHING;

    // Footpoint latitude: the latitude whose meridian arc is the northing.
    // A step that is not a number ends the iteration like a converged one.
    const double mu = (dy / k0 + p.MERIDIAN_ORIGIN) / a;
    double phi = mu;
    for (int step = 1;; ++step) {
        const double delta = (mu + c1 * std::sin(2.0 * phi) - c2 * std::sin(4.0 * phi) +
                              c3 * std::sin(6.0 * phi)) / c0 - phi;
        phi = phi + delta;
        if (!(std::fabs(delta) > kFootpointTolerance)) break;
        if (step == kFootpointSteps) {
            messages.show(messages.no_convergence);
            return kTmNoConvergence;
        }
    }

    if (std::fabs(phi) >= kHalfPi) {
        *lat = sign(dy) * kHalfPi;
        *lon = lambda0;
        return kTmOk;
    }

    const double s = std::sin(phi);
    const double k = std::cos(phi);
    const double t = std::tan(phi);
    const double C = esp * (k * k);
    const double CS = C * C;
    const double T = t * t;
    const double TS = T * T;
    const double w = 1.0 - es * (s * s);
    const double N = a / std::sqrt(w);
    const double R = N * (1.0 - es) / w;
    const double D = dx / (N * k0);
    const double DS = D * D;

    *lat = phi - (N * t * DS / R) *
                     (0.5 - DS / 24.0 *
                                (5.0 + 3.0 * T + 10.0 * C - 4.0 * CS - 9.0 * esp -
                                 DS / 30.0 *
                                     (61.0 + 90.0 * T + 298.0 * C + 45.0 * TS - 252.0 * esp -
                                      3.0 * CS)));
    *lon = Normalize_Longitude(
        lambda0 + D *
                      (1.0 - DS / 6.0 *
                                 (1.0 + 2.0 * T + C -
                                  DS / 20.0 * (5.0 - 2.0 * C + 28.0 * T - 3.0 * CS + 8.0 * esp +
                                               24.0 * TS))) /
                      k);
    return kTmOk;
}

TmReach tm_reach(const TM_PARAMETER_RECORD& p) {
    TmReach reach{};
    double x = 0.0, y = 0.0;
    reach.easting = tm_forward(p, kTmSilent, p.CENTRAL_MERIDIAN + kHalfPi, 0.0, &x, &y) == kTmOk
                        ? std::fabs(x - p.FALSE_EASTING)
                        : INFINITY;
    reach.northing = p.SEMI_MAJOR * Meridian_Distance(p.MERIDIAN_C0, p.MERIDIAN_C1,
                                                      p.MERIDIAN_C2, p.MERIDIAN_C3, kHalfPi);
    return reach;
}

bool tm_within_reach(const TM_PARAMETER_RECORD& p, const TmReach& reach, double x, double y) {
    constexpr double kPoleSlack = 1e-3;  // metres
    const double arc = (y - p.FALSE_NORTHING) / p.SCALE_FACTOR + p.MERIDIAN_ORIGIN;
    return !(std::fabs(x - p.FALSE_EASTING) > reach.easting) &&
           !(std::fabs(arc) > reach.northing + kPoleSlack);
}

}  // namespace vorrask::detail

/*
 * Converts between geodetic and Earth-fixed coordinates on the WGS84 ellipsoid, builds local
 * frames and metre-per-degree rates, and meets rays with a raised ellipsoid. The functions keep no
 * state; angles come in and go out in degrees and are turned to radians inside. offset takes its
 * rates from metres_per_degree, so its displacement is linear in degrees.
 */
#include "geodesy.h"

#include <cmath>

namespace vorrask_sim {

namespace {
// Fixed-point passes of the latitude; each gains several digits, so this
// is far below a micrometre for any point near the Earth.
constexpr int kLatitudePasses = 10;
}  // namespace

double norm(Vec3 a) { return std::sqrt(dot(a, a)); }
// The vector must not be zero: 1/0 times 0 would make each component NaN.
Vec3 unit(Vec3 a) { return (1.0 / norm(a)) * a; }

Vec3 to_ecef(const Geodetic& g) {
    const double lat = g.lat * kDegree, lon = g.lon * kDegree;
    const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * std::sin(lat) * std::sin(lat));
    return {(n + g.h) * std::cos(lat) * std::cos(lon), (n + g.h) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - kWgs84E2) + g.h) * std::sin(lat)};
}

Geodetic to_geodetic(const Vec3& p) {
    const double r = std::hypot(p.x, p.y);
    // Exact for a point on the ellipsoid. The passes below correct it for height, each taking h
    // from the current latitude and then the latitude from h.
    double lat = std::atan2(p.z, r * (1.0 - kWgs84E2));
    double h = 0;
    for (int i = 0; i < kLatitudePasses; ++i) {
        const double s = std::sin(lat);
        const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * s * s);
        // The distance along the normal: sound at every latitude, where
        // r / cos(lat) - n loses its precision toward the poles.
        h = r * std::cos(lat) + p.z * s - kWgs84A * kWgs84A / n;
        lat = std::atan2(p.z, r * (1.0 - kWgs84E2 * n / (n + h)));
    }
    return {lat / kDegree, std::atan2(p.y, p.x) / kDegree, h};
}

Enu local_frame(const Geodetic& g) {
    const double lat = g.lat * kDegree, lon = g.lon * kDegree;
    Enu f;
    f.east = {-std::sin(lon), std::cos(lon), 0};
    f.north = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    f.up = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    return f;
}

MetresPerDegree metres_per_degree(double lat_deg) {
    const double s = std::sin(lat_deg * kDegree);
    const double w = std::sqrt(1.0 - kWgs84E2 * s * s);
    const double meridian = kWgs84A * (1.0 - kWgs84E2) / (w * w * w);
    const double prime = kWgs84A / w;
    return {meridian * kDegree, prime * std::cos(lat_deg * kDegree) * kDegree};
}

Geodetic offset(const Geodetic& origin, double east_m, double north_m) {
    // The rates are those at the origin's latitude, and the longitude is not wrapped at 180
    // degrees.
    const MetresPerDegree m = metres_per_degree(origin.lat);
    return {origin.lat + north_m / m.north, origin.lon + east_m / m.east, origin.h};
}

bool intersect_raised_ellipsoid(const Vec3& p, const Vec3& d, double h, Vec3* hit) {
    const double a = kWgs84A + h, b = kWgs84B + h;
    // Dividing by the semi-axes turns the ellipsoid into a unit sphere and leaves s unchanged, so
    // the root also holds on the unscaled ray.
    const Vec3 ps{p.x / a, p.y / a, p.z / b}, ds{d.x / a, d.y / a, d.z / b};
    const double qa = dot(ds, ds), qb = 2 * dot(ps, ds), qc = dot(ps, ps) - 1;
    const double disc = qb * qb - 4 * qa * qc;
    if (disc < 0) return false;
    // The nearer root. From inside the ellipsoid it is negative, so the call returns false and
    // leaves hit as it was.
    const double s = (-qb - std::sqrt(disc)) / (2 * qa);
    if (s <= 0) return false;
    *hit = p + s * d;
    return true;
}

}  // namespace vorrask_sim

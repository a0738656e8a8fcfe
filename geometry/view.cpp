// View angles from the rays a model defines: each ray is the chord between
// one image point located at two heights, taken in geocentric coordinates
// and read in the local east-north-up frame of the ground point.
#include "vorrask/view.hpp"

#include <cmath>

#include "coords/ellipsoid.h"
#include "coords/geocentric.h"
#include "rfm/model.h"
#include "rfm/projection.h"
#include "rfm/thread_share.h"

namespace vorrask::detail {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
// Points per thread: each takes a projection and two localisations.
constexpr std::size_t kViewsPerThread = 256;

struct Vec3 {
    double x, y, z;
};

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

const ELLIPSOID_RECORD& wgs84() {
    static const ELLIPSOID_RECORD e = [] {
        ELLIPSOID_RECORD r{};
        Ellipsoid_Parameters(kWgs84Ellipsoid, &r);
        return r;
    }();
    return e;
}

// Unit vector of the ray through the ground point, pointing up; false
// where the model gives none.
bool ray_direction(const _rpc_2& rpc, double lon, double lat, double h, Vec3* d) {
    if (!(std::isfinite(lon) && std::isfinite(lat) && std::isfinite(h))) return false;
    ImagePoint p;
    project_point(rpc, lon, lat, h, &p);
    if (!(std::isfinite(p.samp) && std::isfinite(p.line))) return false;
    // A quarter of the height box each way: long enough that the
    // localisation's rounding is far below a micro-radian, short enough
    // that the ray's bend (RPC rays are nearly straight) does not show.
    const double dh = 0.25 * (std::fabs(rpc.HEIGHT_SCALE) > 4.0 ? std::fabs(rpc.HEIGHT_SCALE) : 4.0);
    CLASS_RFM rfm;
    double lon_lo, lat_lo, lon_hi, lat_hi;
    rfm.SingleRayIntersectionRMF(rpc, p.samp, p.line, &lon_lo, &lat_lo, h - dh);
    rfm.SingleRayIntersectionRMF(rpc, p.samp, p.line, &lon_hi, &lat_hi, h + dh);
    Vec3 lo, hi;
    geodetic_to_geocentric(wgs84(), lon_lo, lat_lo, h - dh, &lo.x, &lo.y, &lo.z);
    geodetic_to_geocentric(wgs84(), lon_hi, lat_hi, h + dh, &hi.x, &hi.y, &hi.z);
    Vec3 v{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    const double norm = std::sqrt(dot(v, v));
    if (!(norm > 0 && std::isfinite(norm))) return false;
    *d = {v.x / norm, v.y / norm, v.z / norm};
    return true;
}

// East, north and up at a geodetic point.
void local_frame(double lon, double lat, Vec3* east, Vec3* north, Vec3* up) {
    const double sl = std::sin(lon * kDegree), cl = std::cos(lon * kDegree);
    const double sp = std::sin(lat * kDegree), cp = std::cos(lat * kDegree);
    *east = {-sl, cl, 0.0};
    *north = {-sp * cl, -sp * sl, cp};
    *up = {cp * cl, cp * sl, sp};
}

}  // namespace

}  // namespace vorrask::detail

namespace vorrask {

ViewAngles view_angles(const _rpc_2& rpc, double lon, double lat, double h) {
    using namespace detail;
    Vec3 d;
    if (!ray_direction(rpc, lon, lat, h, &d)) return {NAN, NAN};
    Vec3 e, n, u;
    local_frame(lon, lat, &e, &n, &u);
    const double de = dot(d, e), dn = dot(d, n), du = dot(d, u);
    const double zenith = std::atan2(std::hypot(de, dn), du) / kDegree;
    if (!(zenith >= 1e-9)) return {zenith, NAN};
    double azimuth = std::atan2(de, dn) / kDegree;
    if (azimuth < 0) azimuth += 360.0;
    return {zenith, azimuth};
}

void view_angles(const _rpc_2& rpc, std::size_t n, const double* lon, const double* lat,
                 const double* h, double* zenith, double* azimuth) {
    const auto count = static_cast<std::ptrdiff_t>(n);
#pragma omp parallel for num_threads(detail::threads_for(n, detail::kViewsPerThread)) \
    schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const ViewAngles a = view_angles(rpc, lon[i], lat[i], h[i]);
        zenith[i] = a.zenith;
        azimuth[i] = a.azimuth;
    }
}

double angle_between_views(const _rpc_2& a, const _rpc_2& b, double lon, double lat, double h) {
    using namespace detail;
    Vec3 da, db;
    if (!ray_direction(a, lon, lat, h, &da) || !ray_direction(b, lon, lat, h, &db)) return NAN;
    // atan2 of the cross and dot products keeps small angles exact.
    const Vec3 c{da.y * db.z - da.z * db.y, da.z * db.x - da.x * db.z,
                 da.x * db.y - da.y * db.x};
    return std::atan2(std::sqrt(dot(c, c)), dot(da, db)) / kDegree;
}

void angle_between_views(const _rpc_2& a, const _rpc_2& b, std::size_t n, const double* lon,
                         const double* lat, const double* h, double* angle) {
    const auto count = static_cast<std::ptrdiff_t>(n);
#pragma omp parallel for num_threads(detail::threads_for(n, detail::kViewsPerThread / 2)) \
    schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
        angle[i] = angle_between_views(a, b, lon[i], lat[i], h[i]);
}

}  // namespace vorrask

#include <cmath>

#include "vorrask/block.hpp"

namespace vorrask {

namespace {
constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
constexpr double kWgs84E2 = kWgs84F * (2.0 - kWgs84F);
}  // namespace

std::array<double, 3> ground_offset_metres(double ref_lat, double ref_lon, double ref_h,
                                           double lat, double lon, double h) {
    // Metres per degree of latitude (the meridian's radius of curvature) and
    // of longitude (the prime vertical's, on the parallel) at the reference.
    const double s = std::sin(ref_lat * kDegree);
    const double w = std::sqrt(1.0 - kWgs84E2 * s * s);
    const double meridian = kWgs84A * (1.0 - kWgs84E2) / (w * w * w);
    const double prime = kWgs84A / w;
    const double north = meridian * kDegree;
    const double east = prime * std::cos(ref_lat * kDegree) * kDegree;
    return {(lon - ref_lon) * east, (lat - ref_lat) * north, h - ref_h};
}

}  // namespace vorrask

// How a ground point sees the sensor through a model: the direction of the
// image ray that the model defines through the point (the points of one
// image pixel at all heights), pointing up towards the sensor. The model's
// correction is part of the ray.
#ifndef VORRASK_VIEW_HPP
#define VORRASK_VIEW_HPP

#include <cstddef>

#include "vorrask.h"

namespace vorrask {

// Degrees. zenith: from the ellipsoid's normal at the point, 0 (straight
// up) to 90; azimuth: of the ray's horizontal direction towards the sensor,
// clockwise from north, 0 to 360 (NaN when the view is vertical to within
// rounding, zenith < 1e-9 degrees). Both NaN where the model has no ray
// through the point (a non-finite input, a localisation that fails).
struct ViewAngles {
    double zenith;
    double azimuth;
};

// The ray through the ground point (lon, lat in degrees, h in metres above
// the WGS84 ellipsoid): its image point at h, located again a quarter of
// HEIGHT_SCALE above and below; the chord between them, in geocentric
// coordinates, is the ray's direction.
VORRASK_API ViewAngles view_angles(const _rpc_2& rpc, double lon, double lat, double h);

// Arrays of n points, point for point the call above; spread over the
// library's threads.
VORRASK_API void view_angles(const _rpc_2& rpc, std::size_t n, const double* lon,
                             const double* lat, const double* h, double* zenith,
                             double* azimuth);

// Angle in degrees (0 to 180) between the rays of two models through one
// ground point: the stereo angle of a pair. NaN where either has no ray.
VORRASK_API double angle_between_views(const _rpc_2& a, const _rpc_2& b, double lon, double lat,
                                       double h);

VORRASK_API void angle_between_views(const _rpc_2& a, const _rpc_2& b, std::size_t n,
                                     const double* lon, const double* lat, const double* h,
                                     double* angle);

}  // namespace vorrask

#endif

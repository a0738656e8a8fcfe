// Single-ray intersection: the ground point of a measured image point at a
// known ellipsoidal height, the inverse of the projection at that height.
#ifndef VORRASK_INTERSECTION_SINGLE_RAY_H
#define VORRASK_INTERSECTION_SINGLE_RAY_H

#include "rfm/model.h"
#include "rfm/vorrask.h"

namespace vorrask::detail {

struct LatLon {
    double lat;  // degrees
    double lon;  // degrees
};

// Starting point from the terms 1, L, P, H of both model equations
// Num - x * Den = 0, the line equation and then the sample equation, solved
// as a 2 x 2 unweighted normal system at height h (metres).
LatLon single_ray_start(const _rpc_2& rpc, const Observation& obs, double h);

// The intersection itself: the normalised observation of (sample, line), the
// start, and the Gauss-Newton passes with the height held at h. Degenerate
// records give non-finite values; nothing is reported.
LatLon single_ray_intersection(const _rpc_2& rpc, double sample, double line, double h);

}  // namespace vorrask::detail

#endif

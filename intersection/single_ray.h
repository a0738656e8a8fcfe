// Single-ray intersection: the ground point of a measured image point at a
// known ellipsoidal height, the inverse of the projection at that height.
#ifndef VORRASK_INTERSECTION_SINGLE_RAY_H
#define VORRASK_INTERSECTION_SINGLE_RAY_H

#include "intersection/single_ray_steps.h"
#include "rfm/linalg.h"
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

// One Gauss-Newton pass of the intersection at height h from the estimate x:
// the pass single_ray_intersection repeats. Callers that know a close
// estimate (a point of the same ray at a nearby height) start from it.
// Always inlined, so that a caller built for AVX evaluates the model with it.
__attribute__((always_inline)) inline LatLon single_ray_pass(const ModelLanes& lanes,
                                                             const _rpc_2& rpc,
                                                             const Observation& obs, double h,
                                                             const LatLon& x) {
    ModelAt m;
    evaluate_model(lanes, normalise(rpc, x.lat, x.lon, h), HeightColumn::kWithout, &m);
    double n[kPlanimetricUnknowns * kPlanimetricUnknowns] = {};
    double b[kPlanimetricUnknowns] = {};
    add_equation(n, b, m.dsamp.lat, m.dsamp.lon, obs.samp_n - m.value.samp);
    add_equation(n, b, m.dline.lat, m.dline.lon, obs.line_n - m.value.line);
    solve_fixed<kPlanimetricUnknowns>(n, b);
    return {x.lat + b[0], x.lon + b[1]};
}

}  // namespace vorrask::detail

#endif

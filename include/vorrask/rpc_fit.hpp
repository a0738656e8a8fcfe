// Fitting a third-order rational function model to image points with known
// ground points, the way RPCs are produced for real images: offsets and
// scales from the points' extent and the image size, then for each image
// coordinate a weighted, lightly regularised least-squares fit of the
// numerator and the denominator (its constant term held at 1), reweighted so
// that the image misfit itself is minimised. The fitted record reproduces
// the fit's numbers when projected by the library.
#ifndef VORRASK_RPC_FIT_HPP
#define VORRASK_RPC_FIT_HPP

#include <vector>

#include "vorrask.h"

namespace vorrask {

// A ground point (degrees, metres above the ellipsoid) and its image point
// (pixels, in the model's convention).
struct RpcFitPoint {
    double lat = 0, lon = 0, h = 0;
    double sample = 0, line = 0;
};

// A record fitted to `points` for an image of samples x lines pixels: offsets
// and scales of the image from its size, of the ground from the points'
// extent (heights rounded to whole metres, height scale at least 1), both
// ratios fitted; corrections and reserved fields zero. The points should
// cover the image and several heights; a fit whose normal equations are not
// positive definite keeps the coefficients of its last good pass.
VORRASK_API _rpc_2 fit_rpc(const std::vector<RpcFitPoint>& points, int samples, int lines);

// Distances in pixels between a record's projection (with its correction)
// and the points' image points; a non-finite distance counts as 1e300 in
// the maximum and propagates into the RMS. Both 0 without points.
struct RpcFitError {
    double rms_px = 0, max_px = 0;
};
VORRASK_API RpcFitError rpc_fit_error(const _rpc_2& rpc, const std::vector<RpcFitPoint>& points);

}  // namespace vorrask

#endif

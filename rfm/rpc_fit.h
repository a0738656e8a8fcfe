// Fitting a third-order rational function model to image points with known
// ground points, the way RPCs are produced for real images: offsets and
// scales from the points' extent and the image size, then for each image
// coordinate a weighted, lightly regularised least-squares fit of the
// numerator and the denominator (its constant term held at 1), reweighted so
// that the image misfit itself is minimised. Also the numerator alone over a
// kept denominator, for refitting a model whose image side has changed.
//
// The terms are the model's own (rfm/model.h): each term is the nested
// polynomial of a coefficient vector with that term's coefficient 1, so the
// fitted record reproduces the fit's numbers when projected by the library.
#ifndef VORRASK_RFM_RPC_FIT_H
#define VORRASK_RFM_RPC_FIT_H

#include <vector>

#include "rfm/model.h"

namespace vorrask::detail {

// A ground point (degrees, metres above the ellipsoid) and its image point
// (pixels, in the model's convention).
struct RpcFitPoint {
    double lat = 0, lon = 0, h = 0;
    double sample = 0, line = 0;
};

// The 20 terms t_0..t_19 of the model (rfm/model.h's order) at n, with the
// bits the model's polynomial gives them; for building design matrices.
void rpc_terms(const Normalised& n, double* t);

// Fits num so that x = num / den at every row (terms: rows of 20 term
// values from rpc_terms, x: normalised image coordinates), den's
// coefficients kept: linear least squares on the misfit of the ratio itself,
// i.e. rows t / den. False when the system is singular to working precision
// or the solution is not finite (num is then not to be used).
bool fit_numerator(const std::vector<double>& terms, const std::vector<double>& x,
                   const double* den, double* num);

// A record fitted to `points` for an image of samples x lines pixels: offsets
// and scales of the image from its size, of the ground from the points'
// extent (heights rounded to whole metres, height scale at least 1), both
// ratios fitted; corrections and reserved fields zero. The points should
// cover the image and several heights; a fit whose normal equations are not
// positive definite keeps the coefficients of its last good pass.
_rpc_2 fit_rpc(const std::vector<RpcFitPoint>& points, int samples, int lines);

// Distances in pixels between a record's projection (with its correction)
// and the points' image points; a non-finite distance counts as 1e300 in
// the maximum and propagates into the RMS. Both 0 without points.
struct RpcFitError {
    double rms_px = 0, max_px = 0;
};
RpcFitError rpc_fit_error(const _rpc_2& rpc, const std::vector<RpcFitPoint>& points);

}  // namespace vorrask::detail

#endif

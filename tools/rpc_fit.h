// Fitting a third-order rational function model to a sensor, the way RPCs
// are produced for real images: image points on a grid over the image,
// intersected with several height layers, and a weighted, lightly
// regularised least-squares fit with the denominators' constant term 1.
#ifndef VORRASK_TOOLS_RPC_FIT_H
#define VORRASK_TOOLS_RPC_FIT_H

#include <vector>

#include "geodesy.h"
#include "vorrask.h"

namespace vtool {

class PushbroomCamera;

// A ground point and its exact image point.
struct Correspondence {
    Geodetic ground;
    double sample = 0, line = 0;
};

// Image points on an nx x ny grid over the image (cell centres when
// `centres`, else corners included) on `layers` heights from h_min to h_max.
std::vector<Correspondence> sensor_grid(const PushbroomCamera& camera, int nx, int ny,
                                        int layers, double h_min, double h_max, bool centres);

// The fitted record (corrections zero, reserved blocks zero).
_rpc_2 fit_rpc(const std::vector<Correspondence>& grid, int samples, int lines);

struct FitError {
    double rms_px = 0, max_px = 0;
};
// Distance between the record's projection and the exact image points.
FitError fit_error(const _rpc_2& rpc, const std::vector<Correspondence>& check);

}  // namespace vtool

#endif

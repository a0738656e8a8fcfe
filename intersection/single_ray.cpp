/*
 * Finds the latitude and longitude at which the model, with the height held fixed, reproduces a
 * measured image point. A linear solution gives the start, and each Gauss-Newton pass refines the
 * stored estimate until its bits repeat or the passes run out.
 */
#include "intersection/single_ray.h"

#include "intersection/passes.h"
#include "intersection/single_ray_steps.h"
#include "rfm/instruction_sets.h"
#include "rfm/linalg.h"

namespace vorrask::detail {

LatLon single_ray_start(const _rpc_2& rpc, const Observation& obs, double h) {
    double n[kPlanimetricUnknowns * kPlanimetricUnknowns] = {};
    double b[kPlanimetricUnknowns] = {};
    add_first_order(rpc, rpc.LINE_NUM_COEFF, rpc.LINE_DEN_COEFF, obs.line_n, h, n, b);
    add_first_order(rpc, rpc.SAMP_NUM_COEFF, rpc.SAMP_DEN_COEFF, obs.samp_n, h, n, b);
    solve_fixed<kPlanimetricUnknowns>(n, b);
    return {b[0], b[1]};
}

VORRASK_AVX_CLONES LatLon single_ray_intersection(const _rpc_2& rpc, double sample, double line,
                                                  double h) {
    const Observation obs = normalised_observation(rpc, sample, line);
    const LatLon start = single_ray_start(rpc, obs, h);
    Estimates<kPlanimetricUnknowns> x;
    x.at[0][0] = start.lat;
    x.at[0][1] = start.lon;
    int last = kIntersectionPasses;  // the estimate a full run ends with
    ModelLanes lanes;
    prepare_lanes(rpc, &lanes);
    for (int pass = 0; pass < kIntersectionPasses; ++pass) {
        const LatLon next = single_ray_pass(lanes, rpc, obs, h, {x.at[pass][0], x.at[pass][1]});
        x.at[pass + 1][0] = next.lat;
        x.at[pass + 1][1] = next.lon;
        const int j = x.earlier_visit(pass + 1);
        if (j >= 0) {
            // With j = 3 and pass + 1 = 5 the estimates alternate with period 2, so estimate 20 is
            // number 3 + 17 % 2 = 4, already stored. Returning estimate 5 instead would differ in
            // the last bits.
            last = repeated_estimate(j, pass + 1, kIntersectionPasses);
            break;
        }
    }
    return {x.at[last][0], x.at[last][1]};
}

}  // namespace vorrask::detail

int CLASS_RFM::SingleRayIntersectionRMF(const _rpc_2& rpc, double sample, double line, double* lon,
                                        double* lat, double h) {
    const vorrask::detail::LatLon x = vorrask::detail::single_ray_intersection(rpc, sample, line, h);
    *lon = x.lon;
    *lat = x.lat;
    // The result is 1 even where a degenerate record gives non-finite coordinates, so callers have
    // to test the values.
    return 1;
}

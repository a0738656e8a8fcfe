// The report of a block adjustment for programs: one JSON object that the
// vorrask command writes as summary.json and Python's adjust returns as a
// dict. Its members:
//   model                    "shift" or "affine"
//   sigma0_px                sigma0, pixels
//   expected_noise_px        the measurement noise the caller expects
//   sigma0_far_above_noise   sigma0 above kSigma0WarningRatio times that noise
//   floating                 no control points and no priors
//   anchored_by_priors       no control points, held by priors
//   engine                   "dense" or "sparse"
//   iterations               the iterations run
//   reduced_solver           "dense" (the dense engine), "cholesky" or
//                            "conjugate_gradients" (the sparse engine's)
//   last_correction_change_px, last_point_change_m
//                            the last iteration's largest changes (null
//                            where the dense engine does not report them)
//   priors                   virtual_control_px, dem (the DEM's file or
//                            null), dem_sigma_m, height_priors (the points
//                            given a DEM height), robust
//   flagged_measurements     the count the robust reweighting flagged
//   points                   the number of points
//   images                   per image: index, file (the model's source),
//                            output (its corrected file's name, or null),
//                            measurements, rms_before_px, rms_after_px,
//                            correction and correction_sigma (CL0 CLS CLL
//                            CS0 CSS CSL each), prior_sigma (the priors
//                            used, 0: none) and fixed
//   gross_errors             the ids of the points flagged
//   check_points             count, and where there are any rms_m and
//                            max_abs_m, each {east, north, up} in metres
// Numbers are written to the last bit; NaN and infinities are null.
#ifndef VORRASK_BLOCK_REPORT_HPP
#define VORRASK_BLOCK_REPORT_HPP

#include <string>
#include <vector>

#include "block.hpp"

namespace vorrask {

// sigma0 more than this many times the expected noise is "far above" it.
constexpr double kSigma0WarningRatio = 3.0;

inline bool sigma0_far_above_noise(double sigma0, double expected_noise_px) {
    return sigma0 > kSigma0WarningRatio * expected_noise_px;
}

struct AdjustmentReportOptions {
    double expected_noise_px = 1.0;  // pixels
    // Per image, the name its corrected model was written under; where
    // shorter than the images, the rest are null.
    std::vector<std::string> outputs;
    std::string dem;  // the DEM file of the height prior ("" for none)
};

// The report of `adjusted`, the adjustment of `block`, as JSON text.
VORRASK_API std::string adjustment_report_json(const Block& block, const BlockAdjustment& adjusted,
                                               const AdjustmentReportOptions& options = {});

}  // namespace vorrask

#endif

// The report of a block adjustment for programs: one JSON object that the
// vorrask command writes as summary.json and Python's adjust returns as a
// dict. Its members:
//   model                    "shift" or "affine"
//   sigma0_px                sigma0, pixels
//   expected_noise_px        the measurement noise the caller expects
//   sigma0_far_above_noise   sigma0 above kSigma0WarningRatio times that noise
//   floating                 no control points
//   points                   the number of points
//   images                   per image: index, file (the model's source),
//                            output (its corrected file's name, or null),
//                            measurements, rms_before_px, rms_after_px,
//                            correction and correction_sigma (CL0 CLS CLL
//                            CS0 CSS CSL each)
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
};

// The report of `adjusted`, the adjustment of `block`, as JSON text.
VORRASK_API std::string adjustment_report_json(const Block& block, const BlockAdjustment& adjusted,
                                               const AdjustmentReportOptions& options = {});

}  // namespace vorrask

#endif

// A block adjustment as the command runs it: the library's adjustment of the
// block, the names of the corrected files, and the results written out.
#ifndef VORRASK_TOOLS_BLOCK_ADJUST_H
#define VORRASK_TOOLS_BLOCK_ADJUST_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vorrask/adjustment.hpp>
#include <vorrask/block.hpp>

#include "vorrask/correction.hpp"
#include "vorrask.h"

namespace vtool {

using vorrask::CorrectionModel;

const char* model_name(CorrectionModel model);


struct ImageResult {
    std::string path;        // the input RPC file
    std::string out_name;    // its corrected file's name in the output
    // The image's name in the plots: its file's stem (without a text
    // sidecar's "_rpc"), with "_<index>" after it where two images share one.
    std::string name;
    std::string plot_name;   // residuals_<name>.svg
    vorrask::ImageCorrection correction;  // estimated
    size_t measurements = 0;
    double rms_before = 0;   // pixels, without the correction
    double rms_after = 0;    // pixels, with it
};

struct AdjustedPoint {
    const vorrask::BlockPoint* input = nullptr;
    double lat = 0, lon = 0, h = 0;
    double sigma_lat = 0, sigma_lon = 0, sigma_h = 0;
    bool gross_error = false;
};

struct AdjustOptions {
    // A block without control points is refused unless it may float: its
    // ground position then follows the tie points' start values.
    bool floating = false;
    // The measurement noise expected, pixels: a sigma0 far above it is
    // reported as a warning.
    double expected_noise_px = 1.0;
    // Priors, fixed images, the DEM height prior, robust, iterations: as
    // vorrask::BlockAdjustOptions takes them (height_dem owned by the caller).
    bool priors = false;
    std::array<double, 6> prior_sigma{vorrask::kUnset, vorrask::kUnset, vorrask::kUnset,
                                      vorrask::kUnset, vorrask::kUnset, vorrask::kUnset};
    double virtual_control_px = 0;
    std::vector<std::int32_t> fixed_images;
    const vorrask::Dem* height_dem = nullptr;
    std::string dem_path;  // for the report
    double height_sigma_m = 0;
    bool robust = false;
    int max_iterations = 0;
    double factor_memory_mb = 0;  // 0: the engine's default
    // One residual plot per image also beyond kPlotImagesUpTo images.
    bool all_plots = false;
};

// Blocks of up to this many images get one residual plot per image
// unless asked for; larger ones the overview only.
constexpr size_t kPlotImagesUpTo = 64;

struct AdjustResult {
    CorrectionModel model = CorrectionModel::Shift;
    AdjustOptions options;
    size_t control_points = 0;
    double sigma0 = 0;
    // The engine's account (vorrask::BlockAdjustment says what each holds).
    vorrask::AdjustEngine engine = vorrask::AdjustEngine::Dense;
    bool anchored = false;
    int iterations = 0;
    double last_correction_change_px = 0, last_point_change_m = 0;
    size_t height_priors = 0;
    size_t flagged_measurements = 0;
    std::vector<std::array<double, 6>> prior_sigma;  // per image (0: none)
    std::vector<char> fixed;                         // per image
    std::vector<_rpc_2> corrected;
    std::vector<ImageResult> images;
    std::vector<AdjustedPoint> points;  // in block order
    // The library's result: the corrections' posterior sigma, the residual
    // of each measurement, the check points' errors; the reports and plots
    // read them there.
    vorrask::BlockAdjustment adjustment;
};

// Adjusts the block (its models attached; vorrask::adjust says what it
// refuses) and names each corrected file after its input. on_iteration,
// when given, hears of every iteration.
AdjustResult adjust_block(const vorrask::Block& block, CorrectionModel model,
                          const std::function<void(const vorrask::AdjustIteration&)>& on_iteration = {},
                          const AdjustOptions& options = {});

// The priors, fixed images and DEM height prior used, a line each ("" for
// none).
std::string priors_text(const AdjustResult& result);

// The summary printed and written: sigma0, the engine's account, the
// priors, the residual RMS per image before and after, the corrections with
// their posterior sigma, the flagged points, the check points' rms and
// largest errors.
std::string summary_text(const AdjustResult& result);

// Writes the corrected RPC files, points.csv, summary.txt, summary.json,
// overview.svg and, for blocks of up to kPlotImagesUpTo images or with
// all_plots, one residuals_<image name>.svg per image into the directory
// `dir`.
void write_adjustment(const std::string& dir, const vorrask::Block& block,
                      const AdjustResult& result);

}  // namespace vtool

#endif

/*
 * Maps a finished adjustment onto the options of the library's JSON report, and shows solver
 * progress on standard error.
 */
#include "adjust_report.h"

#include <cstdio>

#include <vorrask/block_report.hpp>

namespace vtool {

std::string report_json(const vorrask::Block& block, const AdjustResult& r) {
    vorrask::AdjustmentReportOptions options;
    options.expected_noise_px = r.options.expected_noise_px;
    for (const ImageResult& im : r.images) options.outputs.push_back(im.out_name);
    if (r.options.height_dem) options.dem = r.options.dem_path;
    return vorrask::adjustment_report_json(block, r.adjustment, options);
}

void show_iteration(const vorrask::AdjustIteration& it) {
    // The carriage return rewrites the line; the newline comes only when iteration equals
    // iterations, so 3/8 leaves the line open.
    std::fprintf(stderr, "\radjust: iteration %2d/%d  sigma0 %.4f px  largest change %.3g px%s",
                 it.iteration, it.iterations, it.sigma0, it.largest_change,
                 it.iteration == it.iterations ? "\n" : "");
    std::fflush(stderr);
}

}  // namespace vtool

// What `vorrask adjust` tells beyond the summary: the report as JSON for
// programs, and the iterations on a terminal while they run.
#ifndef VORRASK_TOOLS_ADJUST_REPORT_H
#define VORRASK_TOOLS_ADJUST_REPORT_H

#include <string>

#include <vorrask/adjustment.hpp>

#include "block_adjust.h"

namespace vtool {

// sigma0, the corrections and their sigma, per-image residual statistics,
// the gross errors and the check points' errors in metres, as one JSON object.
std::string report_json(const AdjustResult& result);

// Prints each iteration on one rewritten line of standard error; for a
// terminal only.
void show_iteration(const vorrask::AdjustIteration& it);

}  // namespace vtool

#endif

// What `vorrask adjust` tells beyond the summary: the report as JSON for
// programs, and the iterations on a terminal while they run.
#ifndef VORRASK_TOOLS_ADJUST_REPORT_H
#define VORRASK_TOOLS_ADJUST_REPORT_H

#include <string>

#include <vorrask/adjustment.hpp>

#include "block_adjust.h"

namespace vtool {

// The library's report of the adjustment (vorrask/block_report.hpp) with
// the command's expected noise and output file names: summary.json.
std::string report_json(const vorrask::Block& block, const AdjustResult& result);

// Prints each iteration on one rewritten line of standard error; for a
// terminal only.
void show_iteration(const vorrask::AdjustIteration& it);

}  // namespace vtool

#endif

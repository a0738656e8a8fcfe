// What project and locate share: one RPC file, lines of two coordinates and
// an optional height (third column or --height), two numbers out.
#ifndef VORRASK_TOOLS_RPC_PIPELINE_H
#define VORRASK_TOOLS_RPC_PIPELINE_H

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "vorrask.h"

namespace vtool {

// Maps (a, b, h) of one line to the two numbers written for it.
using PointMapping = std::function<std::array<double, 2>(const _rpc_2& rpc, double a, double b,
                                                          double h)>;

// Runs the subcommand: --help prints help, else reads the RPC file named by
// the one positional argument and maps every line of --in or standard input.
// input_fields names the first two columns, e.g. {"longitude", "latitude"}.
int run_rpc_pipeline(const Arguments& argv, const char* help,
                     const std::array<const char*, 2>& input_fields, const PointMapping& map);

}  // namespace vtool

#endif

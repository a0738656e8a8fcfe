// What project and locate share: one RPC file, lines of two coordinates and
// an optional height (third column or --height), two numbers out, the pixel
// convention, the thread count, and the count of points the model does not
// cover.
#ifndef VORRASK_TOOLS_RPC_PIPELINE_H
#define VORRASK_TOOLS_RPC_PIPELINE_H

#include <array>

#include "commands.h"

namespace vtool {

enum class RpcDirection { Project, Locate };

// A point lies outside the RPC's validity volume (its offsets plus and
// minus its scales, for the ground and for the image) when it departs from
// the offset by more than (1 + kValidityMargin) scales in some coordinate.
constexpr double kValidityMargin = 0.1;

struct RpcCommand {
    const char* help;
    std::array<const char*, 2> input_fields;  // e.g. {"longitude", "latitude"}
    const char* output_name;                  // what is written, for messages
    RpcDirection direction;
};

// Runs the subcommand: --help prints help, else reads the RPC file named by
// the one positional argument and maps every line of --in or standard input.
int run_rpc_pipeline(const Arguments& argv, const RpcCommand& command);

}  // namespace vtool

#endif

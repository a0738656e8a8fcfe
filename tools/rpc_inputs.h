// The RPC files named on a command line, read in order: image index i is
// the i-th path.
#ifndef VORRASK_TOOLS_RPC_INPUTS_H
#define VORRASK_TOOLS_RPC_INPUTS_H

#include <string>
#include <vector>

#include "vorrask.h"
#include "vorrask/point_record.hpp"

namespace vtool {

// Reads one RPC file. When the library refuses it, its message has already
// reached the user through the message hook; throws AlreadyReported then.
_rpc_2 read_rpc(const std::string& path);

// Reads every path in order; UsageError when there are fewer than
// `min_count` or more than a block can hold (vorrask::kMaxBlockImages).
std::vector<_rpc_2> read_rpcs(const std::vector<std::string>& paths, size_t min_count);

// A failure whose message is already on standard error.
struct AlreadyReported {};

}  // namespace vtool

#endif

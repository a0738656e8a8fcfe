// The RPC files named on a command line, read in order: image index i is
// the i-th path. Every container the library reads is taken, detected from
// the content (rasters through the GDAL component where it is built);
// --format NAME forces one.
#ifndef VORRASK_TOOLS_RPC_INPUTS_H
#define VORRASK_TOOLS_RPC_INPUTS_H

#include <string>
#include <vector>

#include <vorrask/rpc_model.hpp>

#include "vorrask.h"
#include "vorrask/point_record.hpp"

namespace vtool {

class Args;

// The option every command that reads RPC files takes, and its help line.
constexpr const char* kFormatOption = "format";
extern const char kFormatHelp[];

// The reading options of --format NAME (or of `option`); UsageError for an
// unknown name, or for gdal in a build without GDAL.
vorrask::ReadOptions read_options(const Args& args, const std::string& option = kFormatOption);

// Whether this build reads rasters (the GDAL component).
bool reads_rasters();

// Reads one RPC file of any container; WorkError with the reader's message
// (file, line or element, field) when it is refused.
vorrask::RpcModel read_model(const std::string& path, const vorrask::ReadOptions& options = {});
_rpc_2 read_rpc_record(const std::string& path, const vorrask::ReadOptions& options = {});

// Reads every path in order; UsageError when there are fewer than
// `min_count` or more than `max_count` (by default what the legacy point
// record holds, vorrask::kMaxBlockImages).
std::vector<vorrask::RpcModel> read_models(const std::vector<std::string>& paths,
                                           size_t min_count,
                                           const vorrask::ReadOptions& options = {},
                                           size_t max_count = vorrask::kMaxBlockImages);
std::vector<_rpc_2> read_rpcs(const std::vector<std::string>& paths, size_t min_count,
                              const vorrask::ReadOptions& options = {});

// The files a model was read from: the path, and for a raster the sidecars
// GDAL took it from. For never writing onto an input.
std::vector<std::string> model_files(const vorrask::RpcModel& model);

// A failure whose message is already on standard error.
struct AlreadyReported {};

}  // namespace vtool

#endif

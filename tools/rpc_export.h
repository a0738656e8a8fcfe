// Corrected models written for other tools: the correction folded into the
// coefficients, the file in a container GDAL and others read. Shared by
// vorrask export and vorrask adjust --export-format.
#ifndef VORRASK_TOOLS_RPC_EXPORT_H
#define VORRASK_TOOLS_RPC_EXPORT_H

#include <string>
#include <vector>

#include <vorrask/fold.hpp>
#include <vorrask/rpc_model.hpp>

namespace vtool {

// Fold errors above this are worth a warning: block adjustments' corrections
// fold far better.
constexpr double kFoldWarningPx = 1e-3;

// The container of an --export-format/--format value: rpc-txt, rpb, and
// vorrask where `with_vorrask`. UsageError naming `option` otherwise.
vorrask::RpcFormat export_format(const std::string& option, const std::string& value,
                                 bool with_vorrask);

// The name GDAL looks for beside a raster named `stem` (+ extension):
// stem_RPC.TXT or stem.RPB.
std::string sidecar_name(const std::string& stem, vorrask::RpcFormat format);

// Names of the plain RPC00B files beside the corrected files `names` in one
// folder: each name without its extension and a trailing "_rpc", as
// sidecar_name makes it; all prefixed "image<i>_" where one would be taken.
std::vector<std::string> sidecar_names(const std::vector<std::string>& names,
                                       vorrask::RpcFormat format);

// Folds the model's correction (unless keep_correction, for the vorrask
// layout) and writes it to path. WorkError naming the file on failure.
vorrask::FoldReport export_model(const vorrask::RpcModel& model, const std::string& path,
                                 vorrask::RpcFormat format, bool keep_correction = false);

// One line on the fold for standard error: how, the largest and rms error.
std::string fold_summary(const std::string& name, const vorrask::RpcModel& model,
                         const vorrask::FoldReport& report);

}  // namespace vtool

#endif

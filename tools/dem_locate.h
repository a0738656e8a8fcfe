// locate --dem: image points to the first point of a DEM their rays meet,
// "lon lat h" per point, NaN where a ray has no answer.
#ifndef VORRASK_TOOLS_DEM_LOCATE_H
#define VORRASK_TOOLS_DEM_LOCATE_H

#include <atomic>
#include <memory>
#include <string>

#include "text_pipeline.h"
#include "vorrask.h"
#include "vorrask/terrain.hpp"

namespace vtool {

struct DemLocate;

// Opens the DEM file (the part under the RPC's validity box, with a margin)
// and says on standard error how its heights were made ellipsoidal;
// WorkError naming the file when it cannot.
std::unique_ptr<vorrask::Dem> open_dem_under(const _rpc_2& rpc, const std::string& dem_path,
                                             bool has_offset, double offset);

// The same for the part of the DEM inside window (longitude and latitude).
std::unique_ptr<vorrask::Dem> open_dem_window(const vorrask::GeoExtent& window,
                                              const std::string& dem_path, bool has_offset,
                                              double offset);

// Opens the DEM (the part under the RPC's footprint), says on standard error
// how its heights were made ellipsoidal, and returns the state the mapping
// and the report use. has_offset: --geoid-offset given.
std::shared_ptr<DemLocate> open_dem_locate(const _rpc_2& rpc, const std::string& dem_path,
                                           bool has_offset, double offset);

// The pipeline's mapping: sample and line (the library's pixels) to lon,
// lat, h; the third column is not used.
ChunkMapping dem_locate_mapping(const _rpc_2& rpc, const std::shared_ptr<DemLocate>& state);

// The points located outside the RPC's height range, and those without an
// answer by reason, on standard error; `written`: how those were written.
void report_dem_locate(const DemLocate& state, const char* written = "nan");

}  // namespace vtool

#endif

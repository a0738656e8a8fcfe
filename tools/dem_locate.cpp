#include "dem_locate.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "cli.h"
#include "vorrask/rpc_model.hpp"
#include "vorrask/terrain.hpp"
#include "vorrask/config.hpp"
#if VORRASK_HAVE_GDAL
#include "vorrask/gdal_dem.hpp"
#endif

namespace vtool {

struct DemLocate {
    std::unique_ptr<vorrask::Dem> dem;
    std::atomic<long> points{0};
    std::atomic<long> by_status[4] = {};
};

std::shared_ptr<DemLocate> open_dem_locate(const _rpc_2& rpc, const std::string& dem_path,
                                           bool has_offset, double offset) {
#if VORRASK_HAVE_GDAL
    auto state = std::make_shared<DemLocate>();
    vorrask::GdalDemOptions options;
    options.has_geoid_offset = has_offset;
    options.geoid_offset = offset;
    // The RPC's ground domain, with a margin for rays that lean out of it.
    options.has_window = true;
    const double lon = 1.2 * std::fabs(rpc.LONG_SCALE), lat = 1.2 * std::fabs(rpc.LAT_SCALE);
    options.window = {rpc.LONG_OFF - lon, rpc.LONG_OFF + lon, rpc.LAT_OFF - lat, rpc.LAT_OFF + lat};
    try {
        state->dem = vorrask::GdalDem::open(dem_path, options);
    } catch (const vorrask::Error& e) {
        throw WorkError(e.what());
    }
    std::cerr << "vorrask: DEM " << dem_path << ": " << state->dem->heights_note() << "\n";
    return state;
#else
    (void)rpc, (void)dem_path, (void)has_offset, (void)offset;
    throw WorkError("--dem: this vorrask was built without GDAL, which reads DEM files");
#endif
}

ChunkMapping dem_locate_mapping(const _rpc_2& rpc, const std::shared_ptr<DemLocate>& state) {
    return [&rpc, state](std::size_t n, const double* sample, const double* line, const double*,
                         double* const* out) {
        std::vector<vorrask::LocateStatus> status(n);
        vorrask::locate_on_dem(rpc, *state->dem, n, sample, line, out[0], out[1], out[2],
                               status.data());
        long counts[4] = {};
        for (vorrask::LocateStatus s : status) ++counts[static_cast<int>(s)];
        for (int k = 0; k < 4; ++k) state->by_status[k] += counts[k];
        state->points += static_cast<long>(n);
        return std::size_t{0};
    };
}

void report_dem_locate(const DemLocate& state) {
    const long located = state.by_status[0];
    const long missing = state.points - located;
    if (missing == 0) return;
    std::cerr << "vorrask: warning: " << missing << " of " << state.points
              << " image points have no point on the DEM (written as nan):";
    const char* sep = " ";
    for (int k = 1; k < 4; ++k) {
        if (state.by_status[k] == 0) continue;
        std::cerr << sep << state.by_status[k] << " "
                  << vorrask::status_name(static_cast<vorrask::LocateStatus>(k));
        sep = ", ";
    }
    std::cerr << "\n";
}

}  // namespace vtool

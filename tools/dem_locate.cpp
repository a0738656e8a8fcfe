/*
 * Locates image points on a DEM: it opens the part of the DEM under an RPC model, maps chunks of
 * points onto that terrain and sums up the outcomes on standard error. open_dem_locate builds the
 * shared DemLocate, the mapping adds each point's status to its counters, and report_dem_locate
 * turns the totals into warnings, so it belongs after the last chunk. In a build without GDAL,
 * opening a DEM throws WorkError.
 */
#include "dem_locate.h"

#include <cmath>
#include <cstdio>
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

// Extrapolated must stay the last LocateStatus: its value plus one sizes the counters, and a later
// enumerator would index past them.
constexpr int kStatuses = static_cast<int>(vorrask::LocateStatus::Extrapolated) + 1;

struct DemLocate {
    std::unique_ptr<vorrask::Dem> dem;
    double box_bottom = 0, box_top = 0;  // the RPC's height range, metres
    // Atomic, so that chunks mapped on several threads can add to the same totals.
    std::atomic<long> points{0};
    std::atomic<long> by_status[kStatuses] = {};
};

std::unique_ptr<vorrask::Dem> open_dem_under(const _rpc_2& rpc, const std::string& dem_path,
                                             bool has_offset, double offset) {
    // The RPC's ground domain, with a margin for rays that lean out of it.
    const double lon = 1.2 * std::fabs(rpc.LONG_SCALE), lat = 1.2 * std::fabs(rpc.LAT_SCALE);
    // With LONG_OFF 10 and LONG_SCALE 0.5, lon is 0.6 and the window runs from 9.4 to 10.6; fabs
    // keeps the bounds in order when a scale is negative.
    return open_dem_window({rpc.LONG_OFF - lon, rpc.LONG_OFF + lon, rpc.LAT_OFF - lat, rpc.LAT_OFF + lat},
                           dem_path, has_offset, offset);
}

std::unique_ptr<vorrask::Dem> open_dem_window(const vorrask::GeoExtent& window,
                                              const std::string& dem_path, bool has_offset,
                                              double offset) {
#if VORRASK_HAVE_GDAL
    vorrask::GdalDemOptions options;
    options.has_geoid_offset = has_offset;
    options.geoid_offset = offset;
    options.has_window = true;
    options.window = window;
    std::unique_ptr<vorrask::Dem> dem;
    try {
        dem = vorrask::GdalDem::open(dem_path, options);
    } catch (const vorrask::Error& e) {
        // Rethrown as the tool's own error, which main prints without pointing to --help.
        throw WorkError(e.what());
    }
    std::cerr << "vorrask: DEM " << dem_path << ": " << dem->heights_note() << "\n";
    if (const std::size_t cells = dem->out_of_range_cells())
        std::cerr << "vorrask: warning: DEM " << dem_path << ": " << cells << " cells hold values outside "
                  << vorrask::kLowestTerrain << " to " << vorrask::kHighestTerrain
                  << " m (fill values without a nodata tag?) and have no height\n";
    return dem;
#else
    (void)window, (void)dem_path, (void)has_offset, (void)offset;
    throw WorkError("--dem: this vorrask was built without GDAL, which reads DEM files");
#endif
}

std::shared_ptr<DemLocate> open_dem_locate(const _rpc_2& rpc, const std::string& dem_path,
                                           bool has_offset, double offset) {
    auto state = std::make_shared<DemLocate>();
    // HEIGHT_OFF 500 with HEIGHT_SCALE 300 gives 200 to 800 m.
    state->box_bottom = rpc.HEIGHT_OFF - std::fabs(rpc.HEIGHT_SCALE);
    state->box_top = rpc.HEIGHT_OFF + std::fabs(rpc.HEIGHT_SCALE);
    state->dem = open_dem_under(rpc, dem_path, has_offset, offset);
    return state;
}

ChunkMapping dem_locate_mapping(const _rpc_2& rpc, const std::shared_ptr<DemLocate>& state) {
    // The mapping shares ownership of state but holds rpc by reference, so the caller must keep
    // rpc alive as long as the mapping is used.
    return [&rpc, state](std::size_t n, const double* sample, const double* line, const double*,
                         double* const* out) {
        std::vector<vorrask::LocateStatus> status(n);
        vorrask::locate_on_dem(rpc, *state->dem, n, sample, line, out[0], out[1], out[2],
                               status.data());
        // Counted locally first, so the shared atomics are touched once per status and chunk, not
        // once per point.
        long counts[kStatuses] = {};
        for (vorrask::LocateStatus s : status) ++counts[static_cast<int>(s)];
        for (int k = 0; k < kStatuses; ++k) state->by_status[k] += counts[k];
        state->points += static_cast<long>(n);
        return std::size_t{0};
    };
}

void report_dem_locate(const DemLocate& state, const char* written) {
    const int extrapolated = static_cast<int>(vorrask::LocateStatus::Extrapolated);
    if (const long n = state.by_status[extrapolated]) {
        char range[96];
        std::snprintf(range, sizeof(range), "%.1f to %.1f m", state.box_bottom, state.box_top);
        std::cerr << "vorrask: warning: " << n << " of " << state.points
                  << " image points are located outside the RPC's height range (" << range
                  << "): they rest on the model extrapolated beyond the heights it was fitted over\n";
    }
    // Status 0 and Extrapolated both count as located, so the rest have no answer: 1000 points
    // with 940 and 50 of these leave 10 missing.
    const long missing = state.points - state.by_status[0] - state.by_status[extrapolated];
    if (missing == 0) return;
    std::cerr << "vorrask: warning: " << missing << " of " << state.points
              << " image points have no point on the DEM (written as " << written << "):";
    const char* sep = " ";
    for (int k = 1; k < extrapolated; ++k) {
        if (state.by_status[k] == 0) continue;
        std::cerr << sep << state.by_status[k] << " "
                  << vorrask::status_name(static_cast<vorrask::LocateStatus>(k));
        sep = ", ";
    }
    std::cerr << "\n";
}

}  // namespace vtool

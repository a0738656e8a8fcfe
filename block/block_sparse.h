// The block adjustment's two engines share what the rules before them
// found; the sparse engine's run lives apart from the dense one's.
#ifndef VORRASK_BLOCK_SPARSE_H
#define VORRASK_BLOCK_SPARSE_H

#include <array>
#include <string>
#include <vector>

#include "vorrask/block.hpp"

namespace vorrask::detail {

// The block once its rules are checked.
struct PreparedBlock {
    std::vector<_rpc_2> rpcs;                       // the delivered records
    std::vector<std::array<double, 3>> start;       // per point: lat, lon, h to start from
    std::vector<char> fixed;                        // per image
    std::vector<double> height_prior;               // per point, NaN: none (empty: no DEM)
    std::size_t height_priors = 0;
};

// Runs the sparse engine: fills result's engine, sigma0, iterations, last
// changes, priors, flags and points, images' sigmas and priors, and the
// corrected records. Throws Error where it does not converge, unless
// `scouting`: then it runs at most kScoutingIterations plain iterations
// (no robust stage), for where the points lie.
constexpr int kScoutingIterations = 2;
void adjust_on_sparse_engine(const Block& block, const PreparedBlock& prep,
                             const BlockAdjustOptions& options, BlockAdjustment* result,
                             std::vector<_rpc_2>* corrected, bool scouting = false);

std::string block_name(const Block& block);
std::string image_name(const Block& block, std::size_t j);

}  // namespace vorrask::detail

#endif

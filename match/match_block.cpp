// The matched points as a block: the form the library's block file writer
// and the adjustment take.
#include <cstdio>
#include <utility>

#include "vorrask/match.hpp"

namespace vorrask {

Block match_block(const MatchResult& result, const std::vector<std::string>& files) {
    Block block;
    for (std::size_t j = 0; j < files.size(); ++j) {
        BlockImage image;
        image.index = static_cast<std::int32_t>(j);
        image.file = files[j];
        block.images.push_back(std::move(image));
    }
    // Sized once: the block holds 24 bytes a measurement beside its points.
    std::size_t measured = 0;
    for (const MatchPoint& p : result.points) measured += p.views.size();
    block.points.reserve(result.points.size());
    block.point_start.reserve(result.points.size() + 1);
    block.measurements.reserve(measured);
    char id[32];
    for (std::size_t k = 0; k < result.points.size(); ++k) {
        const MatchPoint& p = result.points[k];
        std::snprintf(id, sizeof(id), "M%07zu", k + 1);
        BlockPoint point;
        point.id = id;  // short enough to stay within the string's own storage
        point.kind = PointKind::Tie;
        point.has_coords = true;
        point.lat = p.lat, point.lon = p.lon, point.h = p.h;
        block.points.push_back(std::move(point));
        for (const MatchMeasurement& m : p.views) {
            BlockMeasurement bm;
            bm.sample = m.sample, bm.line = m.line, bm.image = m.image;
            block.measurements.push_back(bm);
        }
        block.point_start.push_back(block.measurements.size());
    }
    return block;
}

}  // namespace vorrask

#include "vorrask/block_checks.hpp"

#include <algorithm>
#include <vector>

#include "block/point_rules.h"
#include "vorrask/error.hpp"

namespace vorrask {

void check_measurements(const Block& block) {
    std::vector<std::int32_t> images_of;  // one point's images, to find a second measurement
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        images_of.clear();
        for (const BlockMeasurement& m : block.measurements_of(k)) {
            const std::string problem = detail::measurement_problem(m);
            if (!problem.empty()) throw Error(detail::point_where(block, k) + problem);
            images_of.push_back(m.image);
        }
        std::sort(images_of.begin(), images_of.end());
        const auto twice = std::adjacent_find(images_of.begin(), images_of.end());
        if (twice != images_of.end())
            throw Error(detail::point_where(block, k) + "field image \"" + std::to_string(*twice) +
                        "\": expected one measurement per point and image (point \"" +
                        block.points[k].id + "\" has one in image " + std::to_string(*twice) +
                        " already)");
    }
}

}  // namespace vorrask

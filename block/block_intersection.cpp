/*
 * Finds the ground position of each wanted point from its image measurements. intersect_points
 * checks the image indices, copies the RPCs out of the images and passes them to
 * intersect_block_points, which gathers one point's rays at a time into per-thread buffers and
 * intersects them. The index check must come first, because the image numbers are then used as
 * positions in rpcs without a further check.
 */
#include "block/block_intersection.h"

#include <algorithm>
#include <cmath>

#include "vorrask/threads.hpp"

namespace vorrask::detail {

std::vector<PointIntersection> intersect_block_points(const Block& block,
                                                      const std::vector<_rpc_2>& rpcs,
                                                      const std::vector<char>& wanted,
                                                      bool by_image) {
    const long n = static_cast<long>(block.points.size());
    std::vector<PointIntersection> out(block.points.size());
    // Points are independent: each thread with its own scratch, every point's
    // result its own, so that the thread count changes nothing.
#pragma omp parallel num_threads(thread_count_now())
    {
        CLASS_RFM rfm;
        std::vector<BlockMeasurement> rays;
        std::vector<_rpc_2> images;
        std::vector<double> s, l;
#pragma omp for schedule(dynamic, 64)
        for (long k = 0; k < n; ++k) {
            PointIntersection& r = out[static_cast<std::size_t>(k)];
            // Set before the two skips below, so that a point not wanted or with fewer than two
            // measurements keeps NaN and TooFewImages.
            r.lon = r.lat = r.h = r.sigma_h = NAN;
            r.status = IntersectionStatus::TooFewImages;
            if (!wanted.empty() && !wanted[static_cast<std::size_t>(k)]) continue;
            const MeasurementList list = block.measurements_of(static_cast<std::size_t>(k));
            if (list.size() < 2) continue;
            // A copy, since the block is const and the sort below must not reorder it.
            rays.assign(list.begin(), list.end());
            if (by_image)
                std::stable_sort(rays.begin(), rays.end(),
                                 [](const BlockMeasurement& a, const BlockMeasurement& b) {
                                     // With a stable sort, rays of equal image number would keep
                                     // the block's order, so the result does not depend on the
                                     // sort's inner workings.
                                     return a.image < b.image;
                                 });
            images.clear(), s.clear(), l.clear();
            for (const BlockMeasurement& m : rays) {
                images.push_back(rpcs[static_cast<std::size_t>(m.image)]);
                s.push_back(m.sample);
                l.push_back(m.line);
            }
            // The intersection overwrites the measurements it is given.
            const int ok = rfm.SpaceIntersectionRMF(static_cast<int>(images.size()),
                                                    images.data(), s.data(), l.data(), &r.lon,
                                                    &r.lat, &r.h, &r.sigma_h);
            r.status = ok ? IntersectionStatus::Intersected : IntersectionStatus::Refused;
            // A success with a coordinate that is not finite becomes a refusal too, and all four
            // values are cleared so that no partial position is passed on.
            if (!(std::isfinite(r.lon) && std::isfinite(r.lat) && std::isfinite(r.h))) {
                r.lon = r.lat = r.h = r.sigma_h = NAN;
                r.status = IntersectionStatus::Refused;
            }
        }
    }
    return out;
}

}  // namespace vorrask::detail

namespace vorrask {

std::vector<PointIntersection> intersect_points(const Block& block) {
    check_image_indices(block, block.images.size());
    std::vector<_rpc_2> rpcs;
    rpcs.reserve(block.images.size());
    for (const BlockImage& im : block.images) rpcs.push_back(im.model.rpc);
    return detail::intersect_block_points(block, rpcs, {}, false);
}

}  // namespace vorrask

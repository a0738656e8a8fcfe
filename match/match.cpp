// The whole matching of a set of images: pairs from the footprints,
// features per image, guided matching per pair, tracks, sub-pixel
// refinement of every view against the track's reference, and the ground
// point of each track from the refined rays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>

#include "features.h"
#include "footprint.h"
#include "guided_match.h"
#include "refine_tracks.h"
#include "tracks.h"
#include "vorrask/gdal_image.hpp"
#include "vorrask/match.hpp"
#include "vorrask/threads.hpp"

namespace vorrask {

namespace {

using namespace vorrask::match;

// The smallest image side matched: below it no SIFT octave nor patch fits.
constexpr int kMinImageSide = 32;

void check_options(const MatchOptions& o) {
    auto require = [](bool ok, const char* what) {
        if (!ok) throw Error(std::string("match options: ") + what);
    };
    require(o.band >= 1, "band must be 1 or more");
    require(o.tile_size >= 64, "tile_size must be 64 pixels or more");
    require(o.max_features_per_tile >= 1, "max_features_per_tile must be 1 or more");
    require(o.max_features_per_image >= 1, "max_features_per_image must be 1 or more");
    require(o.ratio > 0 && o.ratio <= 1, "ratio must lie in (0, 1]");
    require(o.search_margin_px > 0 && std::isfinite(o.search_margin_px),
            "search_margin_px must be above 0");
    require(o.max_residual_px > 0 && std::isfinite(o.max_residual_px),
            "max_residual_px must be above 0");
    require(o.dem_margin_m >= 0 && std::isfinite(o.dem_margin_m), "dem_margin_m must be 0 or more");
    require(o.lsm_half_window >= 2 && o.lsm_half_window <= 50, "lsm_half_window must be 2..50");
    require(o.cell_size >= 8, "cell_size must be 8 pixels or more");
    require(o.max_points_per_cell >= 1, "max_points_per_cell must be 1 or more");
    require(o.raster_cache_mb >= 0, "raster_cache_mb must be 0 or more");
    require(o.memory_mb >= 1, "memory_mb must be 1 or more");
}

// OpenCV's own threads stay off while the matching runs on OpenMP's.
class OpenCvThreads {
public:
    OpenCvThreads() : saved_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~OpenCvThreads() { cv::setNumThreads(saved_); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

private:
    int saved_;
};

// The order in which the images' features are computed, and each image's
// pairs (indices into the pairs).
struct StreamPlan {
    std::vector<int> order;  // the images that overlap another
    std::vector<std::vector<int>> pairs_of;
};

// Cuthill-McKee over the overlap graph: breadth first from an image of
// fewest overlaps, neighbours by fewest overlaps (then by index), so that
// every image comes soon after the images it overlaps. Ties go by index:
// the plan depends on the pairs alone.
StreamPlan stream_plan(int n, const std::vector<std::pair<int, int>>& pairs) {
    StreamPlan plan;
    plan.pairs_of.resize(n);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        plan.pairs_of[pairs[p].first].push_back(static_cast<int>(p));
        plan.pairs_of[pairs[p].second].push_back(static_cast<int>(p));
    }
    auto degree = [&](int j) { return plan.pairs_of[j].size(); };
    auto fewer = [&](int a, int b) { return degree(a) != degree(b) ? degree(a) < degree(b) : a < b; };
    std::vector<int> starts;
    for (int j = 0; j < n; ++j)
        if (degree(j) > 0) starts.push_back(j);
    std::stable_sort(starts.begin(), starts.end(), fewer);
    std::vector<char> seen(n, 0);
    std::vector<int> neighbours;
    for (const int s : starts) {
        if (seen[s]) continue;
        seen[s] = 1;
        std::size_t q = plan.order.size();
        plan.order.push_back(s);
        for (; q < plan.order.size(); ++q) {  // s's component, breadth first
            const int j = plan.order[q];
            neighbours.clear();
            for (const int p : plan.pairs_of[j]) {
                const int k = pairs[p].first == j ? pairs[p].second : pairs[p].first;
                if (!seen[k]) seen[k] = 1, neighbours.push_back(k);
            }
            std::sort(neighbours.begin(), neighbours.end(), fewer);
            plan.order.insert(plan.order.end(), neighbours.begin(), neighbours.end());
        }
    }
    return plan;
}

// The images' sizes and the pairs whose footprints overlap.
struct Layout {
    std::vector<int> width, height;
    std::vector<std::pair<int, int>> pairs;
};

Layout image_layout(const std::vector<MatchImage>& images, const MatchOptions& o) {
    const int n = static_cast<int>(images.size());
    std::vector<int> width(n), height(n);
    std::vector<std::vector<LonLat>> footprints(n);
    for (int j = 0; j < n; ++j) {
        const gdal::ImageReader r(images[j].path, o.band);
        width[j] = r.width();
        height[j] = r.height();
        if (width[j] < kMinImageSide || height[j] < kMinImageSide)
            throw Error(images[j].path + ": the image is too small to match (" +
                        std::to_string(width[j]) + " x " + std::to_string(height[j]) +
                        " pixels, at least " + std::to_string(kMinImageSide) + " a side)");
        footprints[j] = footprint(images[j].rpc, width[j], height[j], o.dem);
    }
    return {width, height, overlapping_pairs(footprints)};
}

}  // namespace

std::vector<std::pair<int, int>> overlapping_images(const std::vector<MatchImage>& images,
                                                    const MatchOptions& o) {
    check_options(o);
    return image_layout(images, o).pairs;
}

MatchResult match_images(const std::vector<MatchImage>& images, const MatchOptions& o) {
    check_options(o);
    if (images.size() < 2) throw Error("matching needs two images or more");
    const OpenCvThreads opencv_threads;
    if (o.raster_cache_mb > 0) gdal::limit_block_cache(static_cast<long long>(o.raster_cache_mb) << 20);
    const int n = static_cast<int>(images.size());
    const Layout layout = image_layout(images, o);
    const std::vector<int>& width = layout.width;
    const std::vector<int>& height = layout.height;
    const std::vector<std::pair<int, int>>& pairs = layout.pairs;
    if (pairs.empty())
        throw Error("no two of the images overlap on the ground (footprints from their RPCs): " +
                    images[0].path + " ... " + images.back().path);

    MatchResult result;
    result.features.assign(n, 0);
    result.pairs.resize(pairs.size());
    std::vector<FeatureJob> jobs;
    for (int j = 0; j < n; ++j) {
        const int tiles = TileGrid(width[j], height[j], o.tile_size).count();
        const int per_tile = static_cast<int>(
            std::min<long long>(o.max_features_per_tile, (o.max_features_per_image + tiles - 1) / tiles));
        jobs.push_back({images[j].path, o.band, width[j], height[j], o.tile_size, std::max(1, per_tile)});
    }
    // Features come image by image in an order that keeps overlapping
    // images close (Cuthill-McKee on the overlap graph); an image's
    // descriptors are dropped once all its pairs are matched, so the
    // descriptors held follow the order's band, not the block's size.
    const StreamPlan plan = stream_plan(n, pairs);
    std::size_t tiles_total = 0, tiles_done = 0, pairs_done = 0;
    for (const int j : plan.order) tiles_total += jobs[j].tiles();
    std::vector<Features> features(n);
    std::vector<std::vector<FeatureLink>> links(pairs.size());
    std::vector<std::size_t> pending(n, 0);  // pairs not yet matched
    std::vector<char> computed(n, 0);
    for (const auto& [a, b] : pairs) ++pending[a], ++pending[b];
    const double budget = static_cast<double>(o.memory_mb) * (1 << 20);
    const double cache = static_cast<double>(o.raster_cache_mb) * (1 << 20);
    const int threads = vorrask::thread_count_now();
    double held = 0;  // bytes of the features computed and kept
    for (std::size_t next = 0; next < plan.order.size();) {
        // The next images: enough tiles to keep the threads busy, their
        // room within a quarter of what the budget leaves (one at least).
        std::vector<int> batch;
        double room = 0;
        int tiles = 0;
        while (next < plan.order.size()) {
            const FeatureJob& job = jobs[plan.order[next]];
            if (!batch.empty() && (tiles >= 4 * threads || room + job.room_bytes() > 0.25 * (budget - cache - held)))
                break;
            batch.push_back(plan.order[next++]);
            room += job.room_bytes(), tiles += job.tiles();
        }
        // SIFT's threads within the budget, beside the features' arrays and
        // GDAL's cache.
        const int sift_threads =
            std::clamp(static_cast<int>((budget - cache - held - room) / sift_bytes(o.tile_size)), 1, threads);
        std::vector<Features> found = image_features(jobs, batch, sift_threads, [&] {
            ++tiles_done;
            if (o.progress) o.progress({MatchProgress::Features, tiles_done, tiles_total});
        });
        std::vector<int> ready;  // pairs whose images are both computed now
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const int j = batch[i];
            if (found[i].size() == 0)
                throw Error(images[j].path + ": no features found (the image is featureless, or "
                            "invalid where it overlaps the others)");
            if (found[i].size() >= UINT32_MAX)
                throw Error(images[j].path + ": more features than the tracks number (2^32 - 1)");
            features[j] = std::move(found[i]);
            result.features[j] = features[j].size();
            held += held_bytes(features[j]);
            computed[j] = 1;
            for (const int p : plan.pairs_of[j]) {
                const int other = pairs[p].first == j ? pairs[p].second : pairs[p].first;
                if (computed[other]) ready.push_back(p);
            }
        }
        std::sort(ready.begin(), ready.end());
        ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
        for (const int p : ready) {
            const auto [a, b] = pairs[p];
            const PairOutcome out = match_pair({&images[a].rpc, &features[a], width[a], height[a]},
                                               {&images[b].rpc, &features[b], width[b], height[b]}, o);
            links[p].reserve(out.matches.size());
            for (const PairMatch& m : out.matches)
                links[p].push_back({static_cast<std::uint32_t>(m.a), static_cast<std::uint32_t>(m.b)});
            result.pairs[p] = {a, b, out.candidates, out.matches.size()};
            if (o.progress) o.progress({MatchProgress::Pairs, ++pairs_done, pairs.size()});
            // Descriptors are done with once an image's pairs are: the rest
            // needs the positions only.
            for (const int j : {a, b})
                if (--pending[j] == 0) {
                    held -= held_bytes(features[j]);
                    std::vector<std::uint8_t>().swap(features[j].descriptors);  // its memory too
                    held += held_bytes(features[j]);
                }
        }
    }

    // Tracks.
    std::vector<PairMatches> linked;
    for (std::size_t p = 0; p < pairs.size(); ++p) linked.push_back({pairs[p].first, pairs[p].second, &links[p]});
    const std::vector<Track> tracks =
        cap_tracks(build_tracks(features, linked), features, o.cell_size, o.max_points_per_cell);
    decltype(links)().swap(links);

    // Sub-pixel positions against each track's reference view.
    result.points = refine_tracks(images, width, height, features, tracks, o);
    return result;
}

}  // namespace vorrask

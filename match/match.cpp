// The whole matching of a set of images: pairs from the footprints,
// features per image, guided matching per pair, tracks, sub-pixel
// refinement of every view against the track's reference, and the ground
// point of each track from the refined rays.
#include <algorithm>
#include <cmath>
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

}  // namespace

MatchResult match_images(const std::vector<MatchImage>& images, const MatchOptions& o) {
    check_options(o);
    if (images.size() < 2) throw Error("matching needs two images or more");
    const OpenCvThreads opencv_threads;
    if (o.raster_cache_mb > 0) gdal::limit_block_cache(static_cast<long long>(o.raster_cache_mb) << 20);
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
    const std::vector<std::pair<int, int>> pairs = overlapping_pairs(footprints);
    if (pairs.empty())
        throw Error("no two of the images overlap on the ground (footprints from their RPCs): " +
                    images[0].path + " ... " + images.back().path);

    MatchResult result;
    // Features of the images that overlap another.
    std::vector<char> paired(n, 0);
    for (const auto& [a, b] : pairs) paired[a] = paired[b] = 1;
    std::size_t tiles_total = 0, tiles_done = 0;
    for (int j = 0; j < n; ++j)
        if (paired[j]) tiles_total += TileGrid(width[j], height[j], o.tile_size).count();
    std::vector<FeatureJob> jobs;
    for (int j = 0; j < n; ++j) {
        const int tiles = TileGrid(width[j], height[j], o.tile_size).count();
        const int per_tile = static_cast<int>(
            std::min<long long>(o.max_features_per_tile, (o.max_features_per_image + tiles - 1) / tiles));
        jobs.push_back({images[j].path, o.band, width[j], height[j], o.tile_size, std::max(1, per_tile),
                        paired[j] != 0});
    }
    // SIFT's threads within the memory budget, beside the features' arrays
    // and GDAL's cache.
    double held = static_cast<double>(o.raster_cache_mb) * (1 << 20);
    for (int j = 0; j < n; ++j)
        if (paired[j])
            held += kBytesPerFeature * jobs[j].max_per_tile *
                    static_cast<double>(TileGrid(width[j], height[j], o.tile_size).count());
    const double room = static_cast<double>(o.memory_mb) * (1 << 20) - held;
    const int sift_threads = std::clamp(static_cast<int>(room / sift_bytes(o.tile_size)), 1,
                                        vorrask::thread_count_now());
    std::vector<Features> features = all_features(jobs, sift_threads, [&] {
        ++tiles_done;
        if (o.progress) o.progress({MatchProgress::Features, tiles_done, tiles_total});
    });
    for (int j = 0; j < n; ++j)
        if (paired[j] && features[j].size() == 0)
            throw Error(images[j].path + ": no features found (the image is featureless, or "
                        "invalid where it overlaps the others)");
    for (int j = 0; j < n; ++j) result.features.push_back(features[j].size());

    // Pairs.
    std::vector<std::vector<PairMatch>> pair_matches(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const auto [a, b] = pairs[p];
        const PairOutcome out = match_pair({&images[a].rpc, &features[a], width[a], height[a]},
                                           {&images[b].rpc, &features[b], width[b], height[b]}, o);
        pair_matches[p] = out.matches;
        result.pairs.push_back({a, b, out.candidates, out.matches.size()});
        if (o.progress) o.progress({MatchProgress::Pairs, p + 1, pairs.size()});
    }

    // Descriptors are done with: the rest needs the positions only.
    for (Features& f : features) f.descriptors = {};

    // Tracks.
    std::vector<PairMatches> linked;
    for (std::size_t p = 0; p < pairs.size(); ++p)
        linked.push_back({pairs[p].first, pairs[p].second, &pair_matches[p]});
    const std::vector<Track> tracks =
        cap_tracks(build_tracks(features, linked), features, o.cell_size, o.max_points_per_cell);
    pair_matches.clear();

    // Sub-pixel positions against each track's reference view.
    result.points = refine_tracks(images, width, height, features, tracks, o);
    return result;
}

}  // namespace vorrask

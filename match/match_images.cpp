// The whole matching of a set of images: pairs from the footprints,
// features per image, guided matching per pair, tracks, sub-pixel
// refinement of every view against the track's reference, and the ground
// point of each track from the refined rays.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>

#include "features.h"
#include "footprint.h"
#include "guided_match.h"
#include "lsm.h"
#include "vorrask/gdal_image.hpp"
#include "tracks.h"
#include "vorrask/match.hpp"
#include "vorrask/threads.hpp"

namespace vorrask {

namespace {

using namespace vorrask::match;

// The smallest image side matched: below it no SIFT octave nor patch fits.
constexpr int kMinImageSide = 32;

// Throws an Error naming the first option that fails, before an image is opened. Later code relies
// on these ranges without testing again: it divides by tile_size, for instance, and shares a
// feature cap of at least 1 over the tiles.
void check_options(const MatchOptions& o) {
    auto require = [](bool ok, const char* what) {
        if (!ok) throw Error(std::string("match options: ") + what);
    };
    require(o.band >= 1, "band must be 1 or more");
    require(o.tile_size >= 64, "tile_size must be 64 pixels or more");
    require(o.max_features_per_tile >= 1, "max_features_per_tile must be 1 or more");
    require(o.max_features_per_image >= 1, "max_features_per_image must be 1 or more");
    require(o.ratio > 0 && o.ratio <= 1, "ratio must lie in (0, 1]");
    // NaN fails the comparison with 0 by itself; isfinite is there to refuse infinity, which would
    // pass it.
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
    // The initialiser list runs before the body, so saved_ holds the caller's thread count and not
    // the 1 set here.
    OpenCvThreads() : saved_(cv::getNumThreads()) { cv::setNumThreads(1); }
    // As a destructor this also runs when the matching leaves by an exception, so the caller gets
    // its OpenCV setting back either way.
    ~OpenCvThreads() { cv::setNumThreads(saved_); }
    // Not copyable: a second object would restore the thread count a second time, at a moment of
    // its own.
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

private:
    int saved_;
};

// d(target)/d(reference) at a reference point seen at height h: the
// reference pixel's neighbours located at h and projected into the target.
void local_affine(const _rpc_2& ref, const _rpc_2& target, double x, double y, double h,
                  double a[4]) {
    CLASS_RFM rfm;
    double px[3], py[3];
    // Entry 0 is the point itself, entry 1 lies one pixel along x, entry 2 one pixel along y.
    const double dx[3] = {0, 1, 0}, dy[3] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
        double lon, lat;
        rfm.SingleRayIntersectionRMF(ref, x + dx[k], y + dy[k], &lon, &lat, h);
        rfm.BackProjectionRMF(target, &px[k], &py[k], lon, lat, h);
    }
    // Forward differences over a step of one reference pixel, so they are the derivatives without
    // a division. With px = {100, 100.9, 100.1}, a[0] is 0.9 (x to x) and a[1] is 0.1 (y to x);
    // a[2] and a[3] are the same for the target's y.
    a[0] = px[1] - px[0], a[1] = px[2] - px[0];
    a[2] = py[1] - py[0], a[3] = py[2] - py[0];
}

// The rays' intersection of a point's views; false where the rays do not
// meet (parallel views).
bool intersect_views(const std::vector<MatchImage>& images, const std::vector<MatchMeasurement>& v,
                     double* lon, double* lat, double* h) {
    // rpcs, s and l run in parallel: element i of each belongs to view i.
    std::vector<_rpc_2> rpcs;
    std::vector<double> s, l;
    for (const MatchMeasurement& m : v) {
        rpcs.push_back(images[m.image].rpc);
        s.push_back(m.sample);
        l.push_back(m.line);
    }
    double sigma_h;
    const int ok = CLASS_RFM().SpaceIntersectionRMF(static_cast<int>(v.size()), rpcs.data(),
                                                    s.data(), l.data(), lon, lat, h, &sigma_h);
    // A return of 1 is not enough by itself; a result with a coordinate that is not finite counts
    // as a failure too, so callers need to test only the bool.
    return ok == 1 && std::isfinite(*lon) && std::isfinite(*lat) && std::isfinite(*h);
}

// A track's height for the patch shapes: the raw views' intersection, or
// the DEM's or the RPC's middle height.
double track_height(const std::vector<MatchImage>& images, const std::vector<Features>& features,
                    const Track& t, const MatchOptions& o) {
    // The feature positions in the form intersect_views takes. It reads only image, sample and
    // line, so the 0 and 1 that fill the last two fields have no effect here.
    std::vector<MatchMeasurement> raw;
    for (const TrackView& v : t)
        raw.push_back({v.image, features[v.image].x[v.feature], features[v.image].y[v.feature], 0, 1});
    double lon, lat, h;
    if (intersect_views(images, raw, &lon, &lat, &h)) return h;
    // From here on a single view has to do: the track's first, whose position is raw[0]. Its ray
    // is followed to the DEM if there is one.
    const _rpc_2& rpc = images[t[0].image].rpc;
    if (o.dem) {
        const LocatedPoint p = locate_on_dem(rpc, *o.dem, raw[0].sample, raw[0].line);
        if (p.status == LocateStatus::Located) return p.h;
    }
    // Last resort, so that a track always gets some height: the offset of the reference image's
    // RPC, with no regard to the terrain.
    return rpc.HEIGHT_OFF;
}

}  // namespace

// Runs the stages one after another in the calling thread, each on the previous one's complete
// output; the refinement opens its own parallel region below. Indices are shared throughout:
// width, height, jobs and features go by image, pair_matches and result.pairs by pair, points and
// kept by track. Throws Error if a stage cannot go on.
MatchResult match_images(const std::vector<MatchImage>& images, const MatchOptions& o) {
    check_options(o);
    if (images.size() < 2) throw Error("matching needs two images or more");
    // Must live until the function returns: its destructor gives OpenCV its threads back.
    const OpenCvThreads opencv_threads;
    // Megabytes to bytes. The cast comes before the shift because 2048 MB is already 2^31 bytes,
    // too many for a 32-bit int. With 0 the cache limit is left as it is.
    if (o.raster_cache_mb > 0) gdal::limit_block_cache(static_cast<long long>(o.raster_cache_mb) << 20);
    const int n = static_cast<int>(images.size());
    std::vector<int> width(n), height(n);
    std::vector<std::vector<LonLat>> footprints(n);
    for (int j = 0; j < n; ++j) {
        // The reader lives for one pass of the loop, so the images are open one at a time here,
        // however many there are.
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
    // An image in no pair keeps 0 and is left out of the tile total, the memory estimate and the
    // check for missing features.
    for (const auto& [a, b] : pairs) paired[a] = paired[b] = 1;
    std::size_t tiles_total = 0, tiles_done = 0;
    for (int j = 0; j < n; ++j)
        if (paired[j]) tiles_total += TileGrid(width[j], height[j], o.tile_size).count();
    std::vector<FeatureJob> jobs;
    for (int j = 0; j < n; ++j) {
        const int tiles = TileGrid(width[j], height[j], o.tile_size).count();
        // The image's cap shared over its tiles, rounded up: 1000 features over 16 tiles give
        // (1000 + 15) / 16 = 63 a tile. The image may thus end slightly above its cap, here at
        // 1008, but a tile's share never falls to 0.
        const int per_tile = static_cast<int>(
            std::min<long long>(o.max_features_per_tile, (o.max_features_per_image + tiles - 1) / tiles));
        // Unpaired images get a job as well, with the last field false, so that jobs[j] and
        // features[j] stay those of image j.
        jobs.push_back({images[j].path, o.band, width[j], height[j], o.tile_size, std::max(1, per_tile),
                        paired[j] != 0});
    }
    // SIFT's threads within the memory budget, beside the features' arrays
    // and GDAL's cache.
    double held = static_cast<double>(o.raster_cache_mb) * (1 << 20);
    // An upper estimate: each tile of a paired image is counted as if it yielded its full
    // max_per_tile.
    for (int j = 0; j < n; ++j)
        if (paired[j])
            held += kBytesPerFeature * jobs[j].max_per_tile *
                    static_cast<double>(TileGrid(width[j], height[j], o.tile_size).count());
    const double room = static_cast<double>(o.memory_mb) * (1 << 20) - held;
    // The cast rounds down, so room for 3.7 tiles gives 3 threads. Where the cache and the feature
    // arrays already exceed memory_mb, room is negative and the clamp still leaves one thread: the
    // budget slows the work but does not stop it.
    const int sift_threads = std::clamp(static_cast<int>(room / sift_bytes(o.tile_size)), 1,
                                        vorrask::thread_count());
    std::vector<Features> features = all_features(jobs, sift_threads, [&] {
        ++tiles_done;
        if (o.progress) o.progress({MatchProgress::Features, tiles_done, tiles_total});
    });
    // Only paired images must have features; an unpaired one was not asked for any.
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
        // Copied because out ends with this pass, while the tracks need the matches of all pairs
        // together.
        pair_matches[p] = out.matches;
        result.pairs.push_back({a, b, out.candidates, out.matches.size()});
        if (o.progress) o.progress({MatchProgress::Pairs, p + 1, pairs.size()});
    }

    // Descriptors are done with: the rest needs the positions only.
    for (Features& f : features) f.descriptors = {};

    // Tracks.
    std::vector<PairMatches> linked;
    // linked holds pointers into pair_matches, which must therefore be neither resized nor cleared
    // until build_tracks has returned.
    for (std::size_t p = 0; p < pairs.size(); ++p)
        linked.push_back({pairs[p].first, pairs[p].second, &pair_matches[p]});
    const std::vector<Track> tracks =
        cap_tracks(build_tracks(features, linked), features, o.cell_size, o.max_points_per_cell);
    pair_matches.clear();

    // Refinement against the reference view (the track's first), which is
    // moved to its nearest pixel centre so that its patch is read as it is.
    // Tracks go by the tile of their reference point: each group reads one
    // window of the reference image and one of each target image.
    std::vector<std::size_t> order(tracks.size());
    std::vector<std::pair<long, std::size_t>> keyed;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const Features& f = features[tracks[k][0].image];
        const TileGrid grid(width[tracks[k][0].image], height[tracks[k][0].image], o.tile_size);
        // The position is rounded first, as the refinement does, so a point goes by the pixel it
        // will be read at. Rounding may carry a point at the right edge one column too far: in a
        // grid of two columns, a result of 2 is brought back to 1.
        const int cx = std::clamp(static_cast<int>(std::round(f.x[tracks[k][0].feature])) / o.tile_size, 0,
                                  grid.columns - 1);
        const int cy = std::clamp(static_cast<int>(std::round(f.y[tracks[k][0].feature])) / o.tile_size, 0,
                                  grid.rows - 1);
        // The image number sits above bit 40 and the tile number, row by row, below it. With tiles
        // of 1024 pixels and 5 columns, a point at (2500, 1100) has cx = 2 and cy = 1, hence tile
        // 7. Sorting by this key puts an image's tracks together and, within it, those of a tile.
        keyed.push_back({(static_cast<long>(tracks[k][0].image) << 40) + cy * grid.columns + cx, k});
    }
    // Equal keys are ordered by track index, so the groups and their contents come out the same on
    // each run.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> group_start;
    // A group starts wherever the key changes: keys 7, 7, 9 give the starts 0 and 2.
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        order[i] = keyed[i].second;
        if (i == 0 || keyed[i].first != keyed[i - 1].first) group_start.push_back(i);
    }
    // An end mark, so that group g is always the range from group_start[g] to group_start[g + 1].
    // Without tracks it is the only entry and the loop over the groups does not run.
    group_start.push_back(keyed.size());
    keyed = {};

    // One slot per track. A track belongs to exactly one group, so the threads write to different
    // elements and need no lock.
    std::vector<MatchPoint> points(tracks.size());
    // char and not bool: vector<bool> packs neighbours into one byte, which two threads could then
    // write at once.
    std::vector<char> kept(tracks.size(), 0);
    std::size_t refined = 0;
    // An exception must not leave an OpenMP region, so the first message is stored here and thrown
    // after the region has ended.
    std::string failure;
    const int reach = kReferenceReach(o.lsm_half_window);
#pragma omp parallel num_threads(vorrask::thread_count())
    {
        // Declared inside the region, hence one set per thread: a GDAL dataset must not be used by
        // several threads at once. A reader is opened at its first use and kept for the thread's
        // later groups.
        std::vector<std::unique_ptr<gdal::ImageReader>> rasters(n);
        auto raster = [&](int j) -> const gdal::ImageReader& {
            if (!rasters[j]) rasters[j] = std::make_unique<gdal::ImageReader>(images[j].path, o.band);
            return *rasters[j];
        };
        // One view still to be refined: the index of its track, the image it lies in and where the
        // search begins.
        struct Pending {
            std::size_t track;
            int image;
            LsmStart start;
        };
        std::vector<Pending> pending;
#pragma omp for schedule(dynamic, 1)
        // The work per group varies with its tracks and their views, so a thread takes the next
        // group whenever it is free.
        for (long g = 0; g < static_cast<long>(group_start.size()) - 1; ++g) {
            try {
                const std::size_t first = group_start[g], last = group_start[g + 1];
                // Holds for the whole group, since the key contains the reference image.
                const int r = tracks[order[first]][0].image;
                // The starts of every view, and the reference window.
                pending.clear();
                // Inverted bounds, so that the first point sets both ends.
                double rx0 = 1e300, ry0 = 1e300, rx1 = -1e300, ry1 = -1e300;
                for (std::size_t i = first; i < last; ++i) {
                    const std::size_t k = order[i];
                    const Track& t = tracks[k];
                    const Features& fr = features[r];
                    const double sx = fr.x[t[0].feature], sy = fr.y[t[0].feature];
                    const double rx = std::round(sx), ry = std::round(sy);
                    rx0 = std::min(rx0, rx), rx1 = std::max(rx1, rx);
                    ry0 = std::min(ry0, ry), ry1 = std::max(ry1, ry);
                    const double h = track_height(images, features, t, o);
                    // Kept in the point until the refined rays are intersected, and used again if
                    // they do not meet.
                    points[k].h = h;
                    // The reference defines the patch, so its sigma is 0 and its correlation 1 by
                    // definition. It is entered before any refined view and counts as one of the
                    // two views a point needs.
                    points[k].views.push_back({r, rx, ry, 0.0, 1.0});
                    for (std::size_t v = 1; v < t.size(); ++v) {
                        const Features& ft = features[t[v].image];
                        double a[4];
                        local_affine(images[r].rpc, images[t[v].image].rpc, rx, ry, h, a);
                        // The reference point moved from its feature to the pixel centre, so the
                        // target start has to move with it, through the affine map. From 100.3 to
                        // 100, dx is -0.3; with a[0] = 0.9 and dy = 0 the start moves by -0.27
                        // pixels in x.
                        const double dx = rx - sx, dy = ry - sy;
                        pending.push_back({k, t[v].image,
                                           LsmStart{rx, ry, ft.x[t[v].feature] + a[0] * dx + a[1] * dy,
                                                    ft.y[t[v].feature] + a[2] * dx + a[3] * dy,
                                                    {a[0], a[1], a[2], a[3]}}});
                    }
                }
                // Covers every reference patch of the group. With a half window of 10, reach is
                // 12; points from x = 100 to 140 give a window from 88, 40 + 24 + 2 = 66 wide,
                // thus up to 153, where 152 is the last pixel needed.
                const gdal::Window ref = raster(r).read(
                    static_cast<int>(rx0) - reach, static_cast<int>(ry0) - reach,
                    static_cast<int>(rx1 - rx0) + 2 * reach + 2, static_cast<int>(ry1 - ry0) + 2 * reach + 2);
                // Per target image: one window over all its patches, or
                // one per patch where they spread too far (outliers).
                std::stable_sort(pending.begin(), pending.end(),
                                 [](const Pending& p, const Pending& q) { return p.image < q.image; });
                // No step in the loop head: the inner loop below moves i on to e, the end of this
                // image's run.
                for (std::size_t i = 0; i < pending.size();) {
                    std::size_t e = i;
                    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
                    for (; e < pending.size() && pending[e].image == pending[i].image; ++e) {
                        double ex, ey;
                        target_reach(pending[e].start, o.lsm_half_window, &ex, &ey);
                        // Written as a negated test so that NaN is caught as well. Zero reach
                        // keeps one degenerate start from blowing up the window the others share.
                        if (!(ex < 1e4 && ey < 1e4)) ex = ey = 0;  // refused by the refinement
                        x0 = std::min(x0, pending[e].start.target_x - ex);
                        x1 = std::max(x1, pending[e].start.target_x + ex);
                        y0 = std::min(y0, pending[e].start.target_y - ey);
                        y1 = std::max(y1, pending[e].start.target_y + ey);
                    }
                    const gdal::ImageReader& target = raster(pending[i].image);
                    // The area of four tiles: 2048 x 2048 pixels for a tile_size of 1024. One
                    // stray start far from the rest would otherwise force a read of everything
                    // between.
                    const double limit = 4.0 * o.tile_size * o.tile_size;
                    const bool one_window = (x1 - x0) * (y1 - y0) <= limit;
                    gdal::Window shared;
                    // The padding makes up for the rounding and for the right-hand neighbour of
                    // the bilinear resampling. For x0 = 10.7 and x1 = 50.2 the window starts at 9
                    // and is 39 + 4 = 43 wide, so it ends at 51, the neighbour of pixel 50.
                    if (one_window)
                        shared = target.read(static_cast<int>(std::floor(x0)) - 1, static_cast<int>(std::floor(y0)) - 1,
                                             static_cast<int>(x1 - x0) + 4, static_cast<int>(y1 - y0) + 4);
                    for (; i < e; ++i) {
                        const Pending& p = pending[i];
                        gdal::Window own;
                        if (!one_window) {
                            double ex, ey;
                            target_reach(p.start, o.lsm_half_window, &ex, &ey);
                            // Without a usable reach there is no window to read, so this view is
                            // dropped and the track goes on with its others.
                            if (!(ex < 1e4 && ey < 1e4)) continue;
                            own = target.read(static_cast<int>(std::floor(p.start.target_x - ex)) - 1,
                                              static_cast<int>(std::floor(p.start.target_y - ey)) - 1,
                                              static_cast<int>(2 * ex) + 4, static_cast<int>(2 * ey) + 4);
                        }
                        LsmResult res;
                        // A view that is refused is simply not added; it does not end the track.
                        if (lsm_refine(ref, one_window ? shared : own, p.start, o.lsm_half_window,
                                       o.min_correlation, &res))
                            points[p.track].views.push_back(
                                {p.image, res.sample, res.line, res.sigma_px, res.correlation});
                    }
                }
                for (std::size_t i = first; i < last; ++i) {
                    MatchPoint& pt = points[order[i]];
                    // Only the reference is left, which fixes no ground point: kept stays 0 and
                    // the track is dropped at the end.
                    if (pt.views.size() < 2) continue;
                    std::sort(pt.views.begin(), pt.views.end(),
                              [](const MatchMeasurement& a, const MatchMeasurement& b) { return a.image < b.image; });
                    // Saved first, because intersect_views writes to pt.h and may do so even when
                    // it reports failure.
                    const double h = pt.h;
                    if (!intersect_views(images, pt.views, &pt.lon, &pt.lat, &pt.h)) {
                        pt.h = h;
                        CLASS_RFM().SingleRayIntersectionRMF(images[r].rpc, pt.views[0].sample,
                                                             pt.views[0].line, &pt.lon, &pt.lat, h);
                    }
                    kept[order[i]] = 1;
                }
            } catch (const std::exception& e) {
#pragma omp critical(vorrask_match_failure)
                // Later failures are ignored and the remaining groups still run, as an OpenMP loop
                // cannot be left early by a throw.
                if (failure.empty()) failure = e.what();
            }
#pragma omp critical(vorrask_match_progress)
            {
                // Stands after the try block, so a failed group is counted too. The critical
                // section guards the shared count and lets one progress call run at a time, though
                // from whichever thread finished the group.
                refined += group_start[g + 1] - group_start[g];
                if (o.progress) o.progress({MatchProgress::Refinement, refined, tracks.size()});
            }
        }
    }
    if (!failure.empty()) throw Error(failure);
    // Collected by track index, so the order of the points does not depend on which thread
    // finished first.
    for (std::size_t k = 0; k < points.size(); ++k)
        if (kept[k]) result.points.push_back(std::move(points[k]));
    return result;
}

}  // namespace vorrask

// Sub-pixel refinement of the tracks: every view against the track's
// reference view by least-squares matching, tile by tile of the reference
// image, and each point's ground position from its refined rays.
#include "refine_tracks.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>

#include "lsm.h"
#include "vorrask/gdal_image.hpp"
#include "vorrask/threads.hpp"

namespace vorrask::match {

namespace {

// d(target)/d(reference) at a reference point seen at height h: the
// reference pixel's neighbours located at h and projected into the target.
void local_affine(const _rpc_2& ref, const _rpc_2& target, double x, double y, double h,
                  double a[4]) {
    CLASS_RFM rfm;
    double px[3], py[3];
    const double dx[3] = {0, 1, 0}, dy[3] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
        double lon, lat;
        rfm.SingleRayIntersectionRMF(ref, x + dx[k], y + dy[k], &lon, &lat, h);
        rfm.BackProjectionRMF(target, &px[k], &py[k], lon, lat, h);
    }
    a[0] = px[1] - px[0], a[1] = px[2] - px[0];
    a[2] = py[1] - py[0], a[3] = py[2] - py[0];
}

// The rays' intersection of a point's views; false where the rays do not
// meet (parallel views).
bool intersect_views(const std::vector<MatchImage>& images, const std::vector<MatchMeasurement>& v,
                     double* lon, double* lat, double* h) {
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
    return ok == 1 && std::isfinite(*lon) && std::isfinite(*lat) && std::isfinite(*h);
}

// A track's height for the patch shapes: the raw views' intersection, or
// the DEM's or the RPC's middle height.
double track_height(const std::vector<MatchImage>& images, const std::vector<Features>& features,
                    const Track& t, const MatchOptions& o) {
    std::vector<MatchMeasurement> raw;
    for (const TrackView& v : t)
        raw.push_back({v.image, features[v.image].x[v.feature], features[v.image].y[v.feature], 0, 1});
    double lon, lat, h;
    if (intersect_views(images, raw, &lon, &lat, &h)) return h;
    const _rpc_2& rpc = images[t[0].image].rpc;
    if (o.dem) {
        const LocatedPoint p = locate_on_dem(rpc, *o.dem, raw[0].sample, raw[0].line);
        if (p.status == LocateStatus::Located) return p.h;
    }
    return rpc.HEIGHT_OFF;
}

// The rasters one thread reads, at most `keep` open at once (the least
// recently used closed first): a block of thousands of images would
// otherwise hold a dataset of every image in every thread.
class OpenRasters {
public:
    OpenRasters(const std::vector<MatchImage>& images, int band, std::size_t keep)
        : images_(images), band_(band), keep_(keep) {}
    const gdal::ImageReader& get(int j) {
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (it->first == j) {
                open_.splice(open_.begin(), open_, it);
                return *open_.front().second;
            }
        if (open_.size() >= keep_) open_.pop_back();
        open_.emplace_front(j, std::make_unique<gdal::ImageReader>(images_[j].path, band_));
        return *open_.front().second;
    }

private:
    const std::vector<MatchImage>& images_;
    int band_;
    std::size_t keep_;
    std::list<std::pair<int, std::unique_ptr<gdal::ImageReader>>> open_;
};

// Rasters kept open per thread: a reference image and its partners.
constexpr std::size_t kOpenRasters = 24;

}  // namespace

std::vector<MatchPoint> refine_tracks(const std::vector<MatchImage>& images, const std::vector<int>& width,
                                      const std::vector<int>& height, const std::vector<Features>& features,
                                      const std::vector<Track>& tracks, const MatchOptions& o) {
    // Refinement against the reference view (the track's first), which is
    // moved to its nearest pixel centre so that its patch is read as it is.
    // Tracks go by the tile of their reference point: each group reads one
    // window of the reference image and one of each target image.
    std::vector<std::size_t> order(tracks.size());
    std::vector<std::pair<long, std::size_t>> keyed;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const Features& f = features[tracks[k][0].image];
        const TileGrid grid(width[tracks[k][0].image], height[tracks[k][0].image], o.tile_size);
        const int cx = std::clamp(static_cast<int>(std::round(f.x[tracks[k][0].feature])) / o.tile_size, 0,
                                  grid.columns - 1);
        const int cy = std::clamp(static_cast<int>(std::round(f.y[tracks[k][0].feature])) / o.tile_size, 0,
                                  grid.rows - 1);
        keyed.push_back({(static_cast<long>(tracks[k][0].image) << 40) + cy * grid.columns + cx, k});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> group_start;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        order[i] = keyed[i].second;
        if (i == 0 || keyed[i].first != keyed[i - 1].first) group_start.push_back(i);
    }
    group_start.push_back(keyed.size());
    decltype(keyed)().swap(keyed);  // given back, not only emptied

    std::vector<MatchPoint> points(tracks.size());
    std::vector<char> kept(tracks.size(), 0);
    std::size_t refined = 0;
    std::string failure;
    const int reach = kReferenceReach(o.lsm_half_window);
#pragma omp parallel num_threads(vorrask::thread_count_now())
    {
        OpenRasters rasters(images, o.band, kOpenRasters);
        auto raster = [&](int j) -> const gdal::ImageReader& { return rasters.get(j); };
        struct Pending {
            std::size_t track;
            int image;
            LsmStart start;
        };
        std::vector<Pending> pending;
#pragma omp for schedule(dynamic, 1)
        for (long g = 0; g < static_cast<long>(group_start.size()) - 1; ++g) {
            try {
                const std::size_t first = group_start[g], last = group_start[g + 1];
                const int r = tracks[order[first]][0].image;
                // The starts of every view, and the reference window.
                pending.clear();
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
                    points[k].h = h;
                    points[k].views.reserve(t.size());  // one allocation a point, no spare room
                    points[k].views.push_back({r, rx, ry, 0.0, 1.0});
                    for (std::size_t v = 1; v < t.size(); ++v) {
                        const Features& ft = features[t[v].image];
                        double a[4];
                        local_affine(images[r].rpc, images[t[v].image].rpc, rx, ry, h, a);
                        const double dx = rx - sx, dy = ry - sy;
                        pending.push_back({k, t[v].image,
                                           LsmStart{rx, ry, ft.x[t[v].feature] + a[0] * dx + a[1] * dy,
                                                    ft.y[t[v].feature] + a[2] * dx + a[3] * dy,
                                                    {a[0], a[1], a[2], a[3]}}});
                    }
                }
                const gdal::Window ref = raster(r).read(
                    static_cast<int>(rx0) - reach, static_cast<int>(ry0) - reach,
                    static_cast<int>(rx1 - rx0) + 2 * reach + 2, static_cast<int>(ry1 - ry0) + 2 * reach + 2);
                // Per target image: one window over all its patches, or
                // one per patch where they spread too far (outliers).
                std::stable_sort(pending.begin(), pending.end(),
                                 [](const Pending& p, const Pending& q) { return p.image < q.image; });
                for (std::size_t i = 0; i < pending.size();) {
                    std::size_t e = i;
                    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
                    for (; e < pending.size() && pending[e].image == pending[i].image; ++e) {
                        double ex, ey;
                        target_reach(pending[e].start, o.lsm_half_window, &ex, &ey);
                        if (!(ex < 1e4 && ey < 1e4)) ex = ey = 0;  // refused by the refinement
                        x0 = std::min(x0, pending[e].start.target_x - ex);
                        x1 = std::max(x1, pending[e].start.target_x + ex);
                        y0 = std::min(y0, pending[e].start.target_y - ey);
                        y1 = std::max(y1, pending[e].start.target_y + ey);
                    }
                    const gdal::ImageReader& target = raster(pending[i].image);
                    const double limit = 4.0 * o.tile_size * o.tile_size;
                    const bool one_window = (x1 - x0) * (y1 - y0) <= limit;
                    gdal::Window shared;
                    if (one_window)
                        shared = target.read(static_cast<int>(std::floor(x0)) - 1, static_cast<int>(std::floor(y0)) - 1,
                                             static_cast<int>(x1 - x0) + 4, static_cast<int>(y1 - y0) + 4);
                    for (; i < e; ++i) {
                        const Pending& p = pending[i];
                        gdal::Window own;
                        if (!one_window) {
                            double ex, ey;
                            target_reach(p.start, o.lsm_half_window, &ex, &ey);
                            if (!(ex < 1e4 && ey < 1e4)) continue;
                            own = target.read(static_cast<int>(std::floor(p.start.target_x - ex)) - 1,
                                              static_cast<int>(std::floor(p.start.target_y - ey)) - 1,
                                              static_cast<int>(2 * ex) + 4, static_cast<int>(2 * ey) + 4);
                        }
                        LsmResult res;
                        if (lsm_refine(ref, one_window ? shared : own, p.start, o.lsm_half_window,
                                       o.min_correlation, &res))
                            points[p.track].views.push_back(
                                {p.image, res.sample, res.line, res.sigma_px, res.correlation});
                    }
                }
                for (std::size_t i = first; i < last; ++i) {
                    MatchPoint& pt = points[order[i]];
                    if (pt.views.size() < 2) continue;
                    std::sort(pt.views.begin(), pt.views.end(),
                              [](const MatchMeasurement& a, const MatchMeasurement& b) { return a.image < b.image; });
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
                if (failure.empty()) failure = e.what();
            }
#pragma omp critical(vorrask_match_progress)
            {
                refined += group_start[g + 1] - group_start[g];
                if (o.progress) o.progress({MatchProgress::Refinement, refined, tracks.size()});
            }
        }
    }
    if (!failure.empty()) throw Error(failure);
    std::vector<MatchPoint> out;
    for (std::size_t k = 0; k < points.size(); ++k)
        if (kept[k]) out.push_back(std::move(points[k]));
    return out;
}

}  // namespace vorrask::match

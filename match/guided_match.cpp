/*
 * Finds the matching features of two images and the ground point of each match. Every feature of
 * the first image has its ray projected into the second at several heights; a cell index yields
 * the features near that line, and the nearest descriptor is kept if it passes the ratio test. A
 * serial pass then leaves one claimant per partner. The survivors are intersected, or judged by
 * their offset from the line where the pair lacks parallax, and those far from the pair's median
 * residual are dropped. Threads write to slots of their own, so the result does not depend on
 * scheduling.
 */
#include "guided_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "footprint.h"
#include "vorrask/threads.hpp"

namespace vorrask::match {

namespace {

// Heights along the search: the ray's image bends slightly with height.
constexpr int kSearchHeights = 5;
// Below this length (pixels) of the ray's image over the height range the
// pair sees the ground from one direction: no intersection, the offset of
// the partner from the ray's image alone is checked.
constexpr double kMinParallaxPx = 2.0;
constexpr int kCell = 32;  // pixels of the partner image's feature index

// The second image's features by cell.
struct CellIndex {
    int columns = 0, rows = 0;
    std::vector<std::size_t> start;  // per cell, into items; one past the end last
    std::vector<std::size_t> items;

    // A counting sort: items lists the feature indices cell by cell, and cell c owns the entries
    // from start[c] up to, not including, start[c + 1]. Cells with 2, 0 and 3 features give start
    // = 0, 2, 2, 5. The + 1 makes room for a partial last cell: a width of 100 gives 4 columns.
    CellIndex(const Features& f, int width, int height)
        : columns(width / kCell + 1), rows(height / kCell + 1) {
        std::vector<std::size_t> count(static_cast<std::size_t>(columns) * rows + 1, 0);
        std::vector<std::size_t> cell_of(f.size());
        for (std::size_t k = 0; k < f.size(); ++k) {
            const int cx = std::clamp(static_cast<int>(f.x[k] / kCell), 0, columns - 1);
            const int cy = std::clamp(static_cast<int>(f.y[k] / kCell), 0, rows - 1);
            cell_of[k] = static_cast<std::size_t>(cy) * columns + cx;
            ++count[cell_of[k] + 1];
        }
        for (std::size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
        // Copied before the last loop, which advances count as its write positions and so spoils
        // it as a table of starts.
        start = count;
        items.resize(f.size());
        for (std::size_t k = 0; k < f.size(); ++k) items[count[cell_of[k]]++] = k;
    }
};

struct Point2 {
    double x, y;
};

// Squared distance of p from the polyline (two points or more), and the
// offset of p from its nearest point.
double polyline_offset2(const std::vector<Point2>& line, double px, double py, Point2* offset) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s + 1 < line.size(); ++s) {
        const Point2 a = line[s], b = line[s + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        // t is held to the segment's ends, and is 0 for a segment of no length. For (0, 0)-(10, 0)
        // the point (13, 4) gets t = 1, offset (3, 4) and squared distance 25.
        const double t =
            len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
        const double ox = px - (a.x + t * dx), oy = py - (a.y + t * dy);
        const double d2 = ox * ox + oy * oy;
        if (d2 < best) {
            best = d2;
            *offset = {ox, oy};
        }
    }
    return best;
}

// Works on a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 3 for 1, 2, 3, 4.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const std::size_t k = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
}

// The heights of the search for a feature of the first image.
HeightRange search_heights(const _rpc_2& rpc, double x, double y, const MatchOptions& o) {
    const HeightRange full = rpc_heights(rpc);
    if (o.dem) {
        // A DEM hit shortens the search to the margin around the located height; otherwise the
        // RPC's whole range is searched.
        const LocatedPoint p = locate_on_dem(rpc, *o.dem, x, y);
        if (p.status == LocateStatus::Located) return {p.h - o.dem_margin_m, p.h + o.dem_margin_m};
    }
    return full;
}

struct Candidate {
    std::size_t a, b;
    // Negative while the feature has no partner.
    int distance2;
    Point2 offset;  // from the ray's image
    // Middle of the searched heights; stands in for the intersection's height when the pair lacks
    // parallax.
    double mid_h;
    bool parallax;
};

}  // namespace

// The sum is at most 128 * 255 * 255 = 8323200, so int cannot overflow.
int descriptor_distance2(const std::uint8_t* p, const std::uint8_t* q) {
    int s = 0;
#pragma omp simd reduction(+ : s)
    for (int k = 0; k < kDescriptorSize; ++k) {
        const int d = static_cast<int>(p[k]) - static_cast<int>(q[k]);
        s += d * d;
    }
    return s;
}

PairOutcome match_pair(const PairView& first, const PairView& second, const MatchOptions& o) {
    const Features& fa = *first.features;
    const Features& fb = *second.features;
    const CellIndex index(fb, second.width, second.height);
    const double margin = o.search_margin_px, margin2 = margin * margin;
    // Cells to look at on either side of a sample. The samples lie less than half a cell apart, so
    // a feature within the margin of the line can be slightly farther from the nearest sample; the
    // extra cell covers that. A margin of 40 gives 2 + 1 = 3.
    const int reach = static_cast<int>(std::ceil(margin / kCell)) + 1;
    // Distances are compared squared, so the ratio is squared too: 0.8 becomes 0.64.
    const double ratio2 = o.ratio * o.ratio;
    std::vector<Candidate> found(fa.size(), Candidate{0, 0, -1, {0, 0}, 0, false});

#pragma omp parallel num_threads(vorrask::thread_count_now())
    {
        CLASS_RFM rfm;
        // Holds, per cell, the last feature that listed it, so nothing needs clearing between
        // features. One per thread, since threads work on different features at once.
        std::vector<int> stamp(static_cast<std::size_t>(index.columns) * index.rows, -1);
        std::vector<Point2> line(kSearchHeights);
        std::vector<std::size_t> cells;
#pragma omp for schedule(dynamic, 64)
        for (long ia = 0; ia < static_cast<long>(fa.size()); ++ia) {
            const double x = fa.x[ia], y = fa.y[ia];
            const HeightRange hr = search_heights(*first.rpc, x, y, o);
            for (int s = 0; s < kSearchHeights; ++s) {
                // Evenly spaced with both ends included: 100..500 m gives 100, 200, 300, 400 and
                // 500.
                const double h = hr.low + (hr.high - hr.low) * s / (kSearchHeights - 1);
                double lon, lat;
                rfm.SingleRayIntersectionRMF(*first.rpc, x, y, &lon, &lat, h);
                rfm.BackProjectionRMF(*second.rpc, &line[s].x, &line[s].y, lon, lat, h);
            }
            const double length = std::hypot(line.back().x - line.front().x,
                                              line.back().y - line.front().y);
            if (!std::isfinite(length)) continue;
            // The cells near the ray's image, walked in half-cell steps.
            cells.clear();
            for (int s = 0; s + 1 < kSearchHeights; ++s) {
                const Point2 p = line[s], q = line[s + 1];
                const double seg = std::hypot(q.x - p.x, q.y - p.y);
                // At least one step, so a segment of no length is still visited; 40 pixels give 3
                // steps.
                const int steps = static_cast<int>(seg / (kCell / 2)) + 1;
                for (int t = 0; t <= steps; ++t) {
                    const double px = p.x + (q.x - p.x) * t / steps;
                    const double py = p.y + (q.y - p.y) * t / steps;
                    if (px < -margin || py < -margin || px > second.width + margin ||
                        py > second.height + margin)
                        continue;
                    // floor, since a plain cast would turn -5 / 32 into cell 0 instead of -1.
                    const int cx = static_cast<int>(std::floor(px / kCell));
                    const int cy = static_cast<int>(std::floor(py / kCell));
                    for (int j = std::max(0, cy - reach); j <= std::min(index.rows - 1, cy + reach); ++j)
                        for (int i = std::max(0, cx - reach); i <= std::min(index.columns - 1, cx + reach);
                             ++i) {
                            const std::size_t c = static_cast<std::size_t>(j) * index.columns + i;
                            if (stamp[c] == ia) continue;
                            stamp[c] = static_cast<int>(ia);
                            cells.push_back(c);
                        }
                }
            }
            int best = std::numeric_limits<int>::max(), second_best = best;
            std::size_t best_b = 0;
            Point2 best_offset{0, 0};
            const std::uint8_t* da = fa.descriptor(ia);
            for (const std::size_t c : cells)
                for (std::size_t k = index.start[c]; k < index.start[c + 1]; ++k) {
                    const std::size_t ib = index.items[k];
                    Point2 off{0, 0};
                    // Cells are a coarse filter; the exact distance from the line decides.
                    if (polyline_offset2(line, fb.x[ib], fb.y[ib], &off) > margin2) continue;
                    const int d = descriptor_distance2(da, fb.descriptor(ib));
                    if (d < best) {
                        second_best = best;
                        best = d;
                        best_b = ib;
                        best_offset = off;
                    } else if (d < second_best) {
                        second_best = d;
                    }
                }
            // A lone feature near the line has no rival to be measured against, so it is not
            // accepted.
            if (second_best == std::numeric_limits<int>::max()) continue;
            // With ratio 0.8 and a second best of 10000, a best of 6000 passes and 6500 does not.
            // Two equally close descriptors fail, even at distance 0, when the ratio is at most 1.
            if (!(best < ratio2 * second_best)) continue;
            found[ia] = Candidate{static_cast<std::size_t>(ia), best_b, best, best_offset,
                                  0.5 * (hr.low + hr.high), length >= kMinParallaxPx};
        }
    }

    // One partner per feature of the second image: the closest descriptor.
    std::vector<long> owner(fb.size(), -1);
    for (std::size_t ia = 0; ia < found.size(); ++ia) {
        if (found[ia].distance2 < 0) continue;
        long& w = owner[found[ia].b];
        // On equal distances the lower feature index keeps the partner, because the loop runs
        // upwards and the comparison is strict.
        if (w < 0 || found[ia].distance2 < found[w].distance2) w = static_cast<long>(ia);
    }
    std::vector<Candidate> cand;
    for (std::size_t ib = 0; ib < owner.size(); ++ib)
        if (owner[ib] >= 0) cand.push_back(found[owner[ib]]);
    PairOutcome out;
    out.candidates = cand.size();
    if (cand.empty()) return out;

    // Residuals: of the rays' intersection where the pair has parallax (in
    // both images), else the partner's offset from the ray's image.
    std::size_t with_parallax = 0;
    for (const Candidate& c : cand) with_parallax += c.parallax;
    // One choice for the whole pair, by strict majority, because the two kinds of residual cannot
    // share a median. 5 of 10 candidates with parallax is not enough.
    const bool intersect = with_parallax * 2 > cand.size();
    std::vector<std::array<double, 4>> res(cand.size());
    std::vector<std::array<double, 3>> ground(cand.size());
    // char rather than bool: vector<bool> packs its elements into shared words, which threads
    // could not write side by side.
    std::vector<char> usable(cand.size(), 1);
    _rpc_2 rpcs[2] = {*first.rpc, *second.rpc};
#pragma omp parallel for num_threads(vorrask::thread_count_now()) schedule(static)
    for (long k = 0; k < static_cast<long>(cand.size()); ++k) {
        CLASS_RFM rfm;
        const Candidate& c = cand[k];
        const double xa = fa.x[c.a], ya = fa.y[c.a], xb = fb.x[c.b], yb = fb.y[c.b];
        if (!intersect) {
            res[k] = {0, 0, c.offset.x, c.offset.y};
            double lon, lat;
            rfm.SingleRayIntersectionRMF(*first.rpc, xa, ya, &lon, &lat, c.mid_h);
            ground[k] = {lon, lat, c.mid_h};
            continue;
        }
        // Each iteration passes its own copies of the models, so threads share none through this
        // call.
        _rpc_2 two[2] = {rpcs[0], rpcs[1]};
        double s[2] = {xa, xb}, l[2] = {ya, yb}, lon, lat, h, sh;
        const int ok = rfm.SpaceIntersectionRMF(2, two, s, l, &lon, &lat, &h, &sh);
        double pa[2], pb[2];
        rfm.BackProjectionRMF(*first.rpc, &pa[0], &pa[1], lon, lat, h);
        rfm.BackProjectionRMF(*second.rpc, &pb[0], &pb[1], lon, lat, h);
        // Measured minus reprojected position, first image then second.
        res[k] = {xa - pa[0], ya - pa[1], xb - pb[0], yb - pb[1]};
        ground[k] = {lon, lat, h};
        usable[k] = ok == 1 && std::isfinite(h);
        for (const double r : res[k]) usable[k] = usable[k] && std::isfinite(r);
    }
    std::array<double, 4> centre{};
    // The median of each component estimates the pair's common offset, which the RPCs' relative
    // bias causes, without being pulled by wrong matches. From 4.8, 5.0, 5.1, 5.3 and 40 it takes
    // 5.1, and 40 then stands out by 34.9.
    for (int q = 0; q < 4; ++q) {
        std::vector<double> v;
        for (std::size_t k = 0; k < cand.size(); ++k)
            if (usable[k]) v.push_back(res[k][q]);
        centre[q] = median(v);
    }
    for (std::size_t k = 0; k < cand.size(); ++k) {
        if (!usable[k]) continue;
        const double da = std::hypot(res[k][0] - centre[0], res[k][1] - centre[1]);
        const double db = std::hypot(res[k][2] - centre[2], res[k][3] - centre[3]);
        // The limit applies to the distance from the common offset, not to the residual itself,
        // and must hold in both images.
        if (da > o.max_residual_px || db > o.max_residual_px) continue;
        out.matches.push_back({cand[k].a, cand[k].b, ground[k][0], ground[k][1], ground[k][2]});
    }
    return out;
}

}  // namespace vorrask::match

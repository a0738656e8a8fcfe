/*
 * Turns RPC models into convex ground polygons and lists the image pairs whose polygons share
 * area. footprint puts points of the image border on the ground, from the DEM or at both ends of
 * the height range, and wraps them with convex_hull. overlapping_pairs sweeps the polygons from
 * west to east and hands those whose boxes meet to shared_area, which cuts one polygon by the
 * other's edges. The steps depend on orientation: convex_hull winds counter-clockwise, and clip
 * keeps what lies left of an edge.
 */
#include "footprint.h"

#include <algorithm>
#include <cmath>

namespace vorrask::match {

namespace {

// Points per side of the outline: enough for the curvature of a long
// pushbroom image's edges.
constexpr int kOutlineSteps = 8;

// Twice the signed area of the triangle o, a, b: positive when b lies left of o -> a, zero when it
// is on the line. With o (0, 0), a (1, 0) and b (0, 1) it is 1.
double cross(const LonLat& o, const LonLat& a, const LonLat& b) {
    return (a.lon - o.lon) * (b.lat - o.lat) - (a.lat - o.lat) * (b.lon - o.lon);
}

double area(const std::vector<LonLat>& p) {
    double s = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const LonLat& a = p[i];
        const LonLat& b = p[(i + 1) % p.size()];
        s += a.lon * b.lat - b.lon * a.lat;
    }
    return 0.5 * s;
}

// Clips the polygon by the half plane left of the edge a -> b.
std::vector<LonLat> clip(const std::vector<LonLat>& poly, const LonLat& a, const LonLat& b) {
    std::vector<LonLat> out;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const LonLat& p = poly[i];
        const LonLat& q = poly[(i + 1) % poly.size()];
        const double sp = cross(a, b, p), sq = cross(a, b, q);
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
            // The signs differ here, so sp - sq is not zero: sp = 3 and sq = -1 give t = 0.75,
            // three quarters of the way from p to q.
            const double t = sp / (sp - sq);
            out.push_back({p.lon + t * (q.lon - p.lon), p.lat + t * (q.lat - p.lat)});
        }
    }
    return out;
}

}  // namespace

// fabs keeps low <= high for a negative scale: offset 500 and scale -200 give 300..700.
HeightRange rpc_heights(const _rpc_2& rpc) {
    return {rpc.HEIGHT_OFF - std::fabs(rpc.HEIGHT_SCALE), rpc.HEIGHT_OFF + std::fabs(rpc.HEIGHT_SCALE)};
}

std::vector<LonLat> convex_hull(std::vector<LonLat> p) {
    // NaN would break the ordering std::sort relies on, so non-finite points go before the sort.
    p.erase(std::remove_if(p.begin(), p.end(),
                           [](const LonLat& q) { return !std::isfinite(q.lon) || !std::isfinite(q.lat); }),
            p.end());
    std::sort(p.begin(), p.end(), [](const LonLat& a, const LonLat& b) {
        return a.lon < b.lon || (a.lon == b.lon && a.lat < b.lat);
    });
    if (p.size() < 3) return p;
    std::vector<LonLat> h(2 * p.size());
    std::size_t k = 0;
    // Lower chain, west to east; popping on <= 0 also drops collinear and repeated points.
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    // Upper chain, back to the west; t keeps the pops from eating into the finished lower chain.
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    // The upper chain ends on the starting point again, so that last entry is cut.
    h.resize(k - 1);
    return h;
}

std::vector<LonLat> footprint(const _rpc_2& rpc, int width, int height, const Dem* dem) {
    // The outline through the outer pixels' outer edges.
    std::vector<std::pair<double, double>> outline;
    const double x0 = -0.5, y0 = -0.5, x1 = width - 0.5, y1 = height - 0.5;
    // Each side starts at its corner and stops a step short of the next, which gives 32 points and
    // no corner twice.
    for (int s = 0; s < kOutlineSteps; ++s) {
        const double t = static_cast<double>(s) / kOutlineSteps;
        outline.push_back({x0 + t * (x1 - x0), y0});
        outline.push_back({x1, y0 + t * (y1 - y0)});
        outline.push_back({x1 - t * (x1 - x0), y1});
        outline.push_back({x0, y1 - t * (y1 - y0)});
    }
    const HeightRange range = rpc_heights(rpc);
    CLASS_RFM rfm;
    std::vector<LonLat> points;
    for (const auto& [x, y] : outline) {
        if (dem) {
            const LocatedPoint p = locate_on_dem(rpc, *dem, x, y);
            if (p.status == LocateStatus::Located) {
                points.push_back({p.lon, p.lat});
                continue;
            }
        }
        // Without a DEM height the ground may lie anywhere in the range, so both ends go into the
        // hull.
        for (const double h : {range.low, range.high}) {
            LonLat g;
            rfm.SingleRayIntersectionRMF(rpc, x, y, &g.lon, &g.lat, h);
            points.push_back(g);
        }
    }
    return convex_hull(points);
}

double shared_area(const std::vector<LonLat>& a, const std::vector<LonLat>& b) {
    if (a.size() < 3 || b.size() < 3) return 0;
    std::vector<LonLat> poly = a;
    for (std::size_t i = 0; i < b.size() && !poly.empty(); ++i)
        poly = clip(poly, b[i], b[(i + 1) % b.size()]);
    return poly.size() < 3 ? 0 : std::fabs(area(poly));
}

std::vector<std::pair<int, int>> overlapping_pairs(
    const std::vector<std::vector<LonLat>>& footprints) {
    // A sweep over the footprints' longitude extents: only footprints whose
    // boxes meet are clipped against each other, so the cost follows the
    // overlaps, not the square of the images.
    const int n = static_cast<int>(footprints.size());
    struct Box {
        double lon0, lon1, lat0, lat1;
    };
    std::vector<Box> box(n);
    std::vector<int> by_west;
    for (int i = 0; i < n; ++i) {
        Box b{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
        for (const LonLat& p : footprints[i]) {
            b.lon0 = std::min(b.lon0, p.lon), b.lon1 = std::max(b.lon1, p.lon);
            b.lat0 = std::min(b.lat0, p.lat), b.lat1 = std::max(b.lat1, p.lat);
        }
        box[i] = b;
        if (footprints[i].size() >= 3) by_west.push_back(i);
    }
    std::stable_sort(by_west.begin(), by_west.end(), [&](int a, int b) { return box[a].lon0 < box[b].lon0; });
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t s = 0; s < by_west.size(); ++s) {
        const Box& a = box[by_west[s]];
        // by_west is sorted by lon0, so the first box that starts east of a.lon1 ends the search
        // for a.
        for (std::size_t t = s + 1; t < by_west.size() && box[by_west[t]].lon0 <= a.lon1; ++t) {
            const Box& b = box[by_west[t]];
            if (b.lat0 > a.lat1 || a.lat0 > b.lat1) continue;
            // Sweep order is not index order; min and max restore i < j.
            const int i = std::min(by_west[s], by_west[t]), j = std::max(by_west[s], by_west[t]);
            if (shared_area(footprints[i], footprints[j]) > 0) pairs.push_back({i, j});
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace vorrask::match

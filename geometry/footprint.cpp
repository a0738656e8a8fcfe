// Footprints: the image box's outline, densified, located on the ground and
// cut to the ground validity box.
#include "vorrask/footprint.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "rfm/vorrask.h"

namespace vorrask {

namespace {

double or_else(double declared, double fallback) {
    return std::isnan(declared) ? fallback : declared;
}

struct Point {
    double lon, lat;
};
using Ring = std::vector<Point>;

// One side of the ground box as a half-plane: keeps points whose
// coordinate `axis` (0 lon, 1 lat) is >= bound (keep_above) or <= bound.
struct Side {
    int axis;
    double bound;
    bool keep_above;
    double of(const Point& p) const { return axis == 0 ? p.lon : p.lat; }
    bool inside(const Point& p) const {
        return keep_above ? of(p) >= bound : of(p) <= bound;
    }
    Point crossing(const Point& a, const Point& b) const {
        const double t = (bound - of(a)) / (of(b) - of(a));
        Point p{a.lon + t * (b.lon - a.lon), a.lat + t * (b.lat - a.lat)};
        (axis == 0 ? p.lon : p.lat) = bound;  // exactly on the side
        return p;
    }
};

// Sutherland-Hodgman: the part of an open ring (no repeated last point)
// inside one side; the box is convex, so four passes cut it to the box.
Ring clip(const Ring& ring, const Side& side) {
    Ring out;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % ring.size()];
        const bool ia = side.inside(a), ib = side.inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) out.push_back(side.crossing(a, b));
    }
    return out;
}

double signed_area(const Ring& ring) {
    double s = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % ring.size()];
        s += a.lon * b.lat - b.lon * a.lat;
    }
    return s / 2;
}

std::string named(const RpcModel& model) {
    return model.source.empty() ? std::string("the model") : model.source;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.10g", v);
    return text;
}

}  // namespace

ImageDomain image_box(const RpcModel& model) {
    if (model.has_image_domain) return model.image_domain;
    const _rpc_2& r = model.rpc;
    return {r.SAMP_OFF - r.SAMP_SCALE, r.LINE_OFF - r.LINE_SCALE, r.SAMP_OFF + r.SAMP_SCALE,
            r.LINE_OFF + r.LINE_SCALE};
}

GroundDomain validity_box(const RpcModel& model) {
    const _rpc_2& r = model.rpc;
    GroundDomain box{r.LONG_OFF - std::fabs(r.LONG_SCALE), r.LONG_OFF + std::fabs(r.LONG_SCALE),
                     r.LAT_OFF - std::fabs(r.LAT_SCALE),   r.LAT_OFF + std::fabs(r.LAT_SCALE),
                     r.HEIGHT_OFF - std::fabs(r.HEIGHT_SCALE),
                     r.HEIGHT_OFF + std::fabs(r.HEIGHT_SCALE)};
    if (!model.has_ground_domain) return box;
    const GroundDomain& g = model.ground_domain;
    return {or_else(g.min_lon, box.min_lon), or_else(g.max_lon, box.max_lon),
            or_else(g.min_lat, box.min_lat), or_else(g.max_lat, box.max_lat),
            or_else(g.min_h, box.min_h),     or_else(g.max_h, box.max_h)};
}

Footprint footprint(const RpcModel& model, const FootprintOptions& options) {
    const _rpc_2& rpc = model.rpc;
    const GroundDomain ground = validity_box(model);
    const double h = std::isnan(options.h) ? rpc.HEIGHT_OFF : options.h;
    if (!(h >= ground.min_h && h <= ground.max_h))
        throw Error(named(model) + ": footprint height " + number(h) +
                    " m is outside the model's heights, " + number(ground.min_h) + " to " +
                    number(ground.max_h) + " m");
    const int k = options.intervals_per_side;
    if (k < 1 || k > 100000)
        throw Error("footprint: intervals per side " + std::to_string(k) +
                    ": expected 1 to 100000");
    const ImageDomain box = image_box(model);

    // The outline: along the first row, down the last column, back along
    // the last row, up the first column. Its turn on the ground depends on
    // how the image maps there (mirrored or not); it is made anticlockwise
    // at the end.
    std::vector<double> cols, rows;
    const double corners[5][2] = {{box.first_col, box.first_row},
                                  {box.last_col, box.first_row},
                                  {box.last_col, box.last_row},
                                  {box.first_col, box.last_row},
                                  {box.first_col, box.first_row}};
    for (int side = 0; side < 4; ++side)
        for (int i = 0; i < k; ++i) {
            const double t = static_cast<double>(i) / k;
            cols.push_back(corners[side][0] + t * (corners[side + 1][0] - corners[side][0]));
            rows.push_back(corners[side][1] + t * (corners[side + 1][1] - corners[side][1]));
        }
    const std::size_t n = cols.size();
    std::vector<double> lon(n), lat(n), hh(n);
    Footprint result;
    std::vector<LocateStatus> status(n, LocateStatus::NoCrossing);
    if (options.dem)
        locate_on_dem(rpc, *options.dem, n, cols.data(), rows.data(), lon.data(), lat.data(),
                      hh.data(), status.data());
    CLASS_RFM rfm;
    Ring ring;
    for (std::size_t i = 0; i < n; ++i) {
        if (status[i] != LocateStatus::Located) {
            if (options.dem) ++result.off_terrain;
            rfm.SingleRayIntersectionRMF(rpc, cols[i], rows[i], &lon[i], &lat[i], h);
        }
        if (!(std::isfinite(lon[i]) && std::isfinite(lat[i])))
            throw Error(named(model) + ": footprint: the model locates no ground point for "
                        "pixel (" + number(cols[i]) + ", " + number(rows[i]) + ") at " +
                        number(h) + " m");
        ring.push_back({lon[i], lat[i]});
    }

    // Outline points on the box to within rounding (files often declare
    // the footprint at one height as the box) are not cut.
    const double slack = 1e-9;  // degrees, 0.1 mm
    const Side sides[4] = {{0, ground.min_lon - slack, true},
                           {0, ground.max_lon + slack, false},
                           {1, ground.min_lat - slack, true},
                           {1, ground.max_lat + slack, false}};
    for (const Side& side : sides) {
        const Ring cut = clip(ring, side);
        if (cut.size() != ring.size() || !std::equal(cut.begin(), cut.end(), ring.begin(),
                                                     [](const Point& a, const Point& b) {
                                                         return a.lon == b.lon && a.lat == b.lat;
                                                     }))
            result.clipped = true;
        ring = cut;
        if (ring.size() < 3) break;
    }
    if (ring.size() < 3 || signed_area(ring) == 0)
        throw Error(named(model) + ": footprint: the image box falls outside the model's "
                    "ground validity box");
    // Anticlockwise from the same first point.
    if (signed_area(ring) < 0) std::reverse(ring.begin() + 1, ring.end());
    for (const Point& p : ring) result.lon.push_back(p.lon), result.lat.push_back(p.lat);
    result.lon.push_back(ring.front().lon), result.lat.push_back(ring.front().lat);
    return result;
}

}  // namespace vorrask

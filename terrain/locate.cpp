// Locating image points on a DEM: the first crossing of each ray with the
// bilinear terrain, seen from the sensor.
//
// f(h) = h - z(ray(h)) is positive above the terrain. The march goes down
// from the top of the terrain under the ray in steps that move the ground
// point by at most one cell (stretches of track above every cell under them
// are skipped). Between two points of the ray (its track, ray.h) the grid
// track is a straight chord (its curvature over one cell is far below a
// millimetre) and f along it is a quadratic on every patch the chord
// crosses, so the first point where f reaches zero is found also where the
// ray clips a ridge between the two steps. Newton steps on exact ray points
// (a safeguarded secant iteration where they do not settle) then refine
// that crossing.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "rfm/instruction_sets.h"
#include "terrain/locate.h"
#include "terrain/patch.h"
#include "terrain/ray.h"
#include "vorrask/terrain.hpp"

namespace vorrask {

namespace detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A located height is on the bilinear surface to this (metres).
constexpr double kHeightTolerance = 1e-8;
// The reprojection of a located point is checked against this (pixels).
constexpr double kPixelTolerance = 1e-6;
// The march starts this far (metres) above the top of the terrain, so that
// the ray starts strictly above it.
constexpr double kTopMargin = 0.01;
// Cells of margin around the chord's box when taking the top of the terrain.
constexpr double kBoxMargin = 2.0;
// The stretch of track (in cells) over which the march looks for terrain
// that could reach the ray before it steps cell by cell.
constexpr double kStretchCells = 8.0;

// A ray point with the terrain under it.
struct Sample {
    RayPoint p;
    DemHeight z;
    double f;  // p.h - z.h, NaN unless z is Ok
    bool ok() const { return p.ok && z.status == DemStatus::Ok; }
};

// exact: the localisation at h; else the ray's track (as exact, to far
// below a millimetre), for the march.
Sample sample_at(Ray& ray, const Dem& dem, double h, bool exact = true) {
    Sample s;
    s.p = exact ? ray.at(h) : ray.track_at(h);
    if (s.p.ok) s.z = dem.height_at_grid(s.p.x, s.p.y);
    s.f = s.z.status == DemStatus::Ok ? h - s.z.h : kNaN;
    return s;
}

LocateStatus status_of(const Sample& s) {
    if (!s.p.ok) return LocateStatus::NoCrossing;  // a degenerate record
    return s.z.status == DemStatus::NoData ? LocateStatus::OnNoData : LocateStatus::OffDem;
}

// What the chord of one step holds.
struct ChordScan {
    enum Kind { kNone, kCrossing, kUnknown } kind = kNone;
    LocateStatus unknown = LocateStatus::Located;  // kUnknown: why
    double t_above = 0, t_below = 0;  // kCrossing: f > 0 at t_above, <= 0 at t_below
    double t_root = 0, dfdt = 0;      // the quadratic's first root and its slope there
};

// f along the chord on one patch: c + b t + a t^2.
struct Quadratic {
    double a, b, c;
    double at(double t) const { return c + t * (b + a * t); }
};

Quadratic chord_quadratic(const Patch& p, const RayPoint& p0, const RayPoint& p1) {
    const double u0 = p0.x - p.i, v0 = p0.y - p.j;
    const double du = p1.x - p0.x, dv = p1.y - p0.y;
    const double z0 = p.z00 + p.a * u0 + p.b * v0 + p.k * (u0 * v0);
    const double z1 = p.a * du + p.b * dv + p.k * (u0 * dv + v0 * du);
    return {-(p.k * du * dv), (p1.h - p0.h) - z1, p0.h - z0};
}

// The one root of q in [lo, hi], where q(lo) > 0 >= q(hi).
double bracketed_root(const Quadratic& q, double lo, double hi) {
    const double disc = q.b * q.b - 4 * q.a * q.c;
    if (disc >= 0) {
        const double r = -0.5 * (q.b + std::copysign(std::sqrt(disc), q.b));
        const double c1 = r != 0 ? q.c / r : kNaN;
        const double c2 = q.a != 0 ? r / q.a : kNaN;
        for (double t : {c1, c2})
            if (t >= lo && t <= hi) return t;
    }
    for (int k = 0; k < 60; ++k) {  // rounding left no root inside: bisect
        const double m = 0.5 * (lo + hi);
        (q.at(m) > 0 ? lo : hi) = m;
    }
    return hi;
}

// The chord parameters t in (t_start, 1) where c0 + (c1 - c0) t is an
// integer, ascending; at most 8 (steps move by little more than a cell).
int axis_breaks(double c0, double c1, double t_start, double* out) {
    const double d = c1 - c0;
    int n = 0;
    if (d > 0) {
        for (double k = std::floor(c0) + 1; k < c1 && n < 8; k += 1) {
            const double t = (k - c0) / d;
            if (t > t_start) out[n++] = t;
        }
    } else if (d < 0) {
        for (double k = std::ceil(c0) - 1; k > c1 && n < 8; k -= 1) {
            const double t = (k - c0) / d;
            if (t > t_start) out[n++] = t;
        }
    }
    return n;
}

// Scans the chord from p0 (t = 0) to p1 (t = 1) from t_start on, patch by
// patch, for the first point where f reaches zero.
ChordScan scan_chord(const Dem& dem, const GridDomain& domain, const RayPoint& p0,
                     const RayPoint& p1, double t_start) {
    // Breaks: where x or y crosses a cell centre (each axis gives them in
    // order; the two lists are merged), or the domain's edge (rare).
    double bx[8], by[8];
    const int nx = axis_breaks(p0.x, p1.x, t_start, bx), ny = axis_breaks(p0.y, p1.y, t_start, by);
    std::array<double, 24> breaks;
    int n = 0;
    breaks[n++] = t_start;
    for (int i = 0, j = 0; i < nx || j < ny;)
        breaks[n++] = (j >= ny || (i < nx && bx[i] < by[j])) ? bx[i++] : by[j++];
    const int before_edges = n;
    auto add_edge = [&](double c0, double c1, double e) {
        if (c1 != c0 && (c0 - e) * (c1 - e) < 0) {
            const double t = (e - c0) / (c1 - c0);
            if (t > t_start) breaks[n++] = t;
        }
    };
    add_edge(p0.x, p1.x, domain.x0);
    add_edge(p0.x, p1.x, domain.x1);
    add_edge(p0.y, p1.y, domain.y0);
    add_edge(p0.y, p1.y, domain.y1);
    breaks[n++] = 1.0;
    if (n > before_edges + 1) std::sort(breaks.begin(), breaks.begin() + n);

    ChordScan out;
    for (int k = 0; k + 1 < n; ++k) {
        const double ta = breaks[k], tb = breaks[k + 1];
        if (!(tb > ta)) continue;
        const double tm = 0.5 * (ta + tb);
        const double xm = p0.x + (p1.x - p0.x) * tm, ym = p0.y + (p1.y - p0.y) * tm;
        if (!domain.contains(xm, ym)) {
            out.kind = ChordScan::kUnknown;
            out.unknown = LocateStatus::OffDem;
            return out;
        }
        const Patch patch = patch_holding(dem, xm, ym);
        if (!patch.has_data) {
            out.kind = ChordScan::kUnknown;
            out.unknown = LocateStatus::OnNoData;
            return out;
        }
        const Quadratic q = chord_quadratic(patch, p0, p1);
        double t_end;
        if (q.at(ta) <= 0) {
            t_end = ta;
        } else if (q.at(tb) <= 0) {
            t_end = tb;
        } else if (q.a > 0) {  // a dip between the ends
            const double tv = -q.b / (2 * q.a);
            if (!(tv > ta && tv < tb && q.at(tv) <= 0)) continue;
            t_end = tv;
        } else {
            continue;
        }
        out.kind = ChordScan::kCrossing;
        out.t_above = ta;
        out.t_below = t_end;
        out.t_root = t_end == ta ? ta : bracketed_root(q, ta, t_end);
        out.dfdt = q.b + 2 * q.a * out.t_root;
        return out;
    }
    return out;
}

// The located point: the ray's point at the crossing's height.
// The ray's track between two heights boxed from the straight line through
// its ends, with a margin.
struct TrackBox {
    RayPoint top, bottom;
    double margin;

    double max_height(const Dem& dem, double h0, double h1, bool* complete) const {
        const double w0 = (h0 - bottom.h) / (top.h - bottom.h);
        const double w1 = (h1 - bottom.h) / (top.h - bottom.h);
        const double xa = bottom.x + w0 * (top.x - bottom.x), ya = bottom.y + w0 * (top.y - bottom.y);
        const double xb = bottom.x + w1 * (top.x - bottom.x), yb = bottom.y + w1 * (top.y - bottom.y);
        return dem.max_height(std::min(xa, xb) - margin, std::min(ya, yb) - margin,
                              std::max(xa, xb) + margin, std::max(ya, yb) + margin, complete);
    }
};

LocatedPoint located(const Sample& s) { return {s.p.lon, s.p.lat, s.p.h, LocateStatus::Located}; }

LocatedPoint failed(LocateStatus status) { return {kNaN, kNaN, kNaN, status}; }

// Refines a crossing bracketed by exact samples above (f > 0) and below
// (f <= 0): secant steps from the chord's root, bisection where a step
// would leave the bracket or the bracket stops shrinking.
LocatedPoint refine(Ray& ray, const Dem& dem, Sample above, Sample below, double h_guess,
                    double dfdh) {
    if (below.f >= -kHeightTolerance) return located(below);
    double x = h_guess;
    if (!(x > below.p.h && x < above.p.h)) x = 0.5 * (above.p.h + below.p.h);
    Sample prev{};
    bool has_prev = false;
    for (int iteration = 0; iteration < 200; ++iteration) {
        const Sample s = sample_at(ray, dem, x);
        if (!s.ok()) return failed(status_of(s));
        if (std::fabs(s.f) <= kHeightTolerance) return located(s);
        (s.f > 0 ? above : below) = s;
        double next;
        if (has_prev && s.f != prev.f)
            next = s.p.h - s.f * (s.p.h - prev.p.h) / (s.f - prev.f);
        else
            next = dfdh != 0 ? s.p.h - s.f / dfdh : kNaN;
        if (iteration >= 12 || !(next > below.p.h && next < above.p.h))
            next = 0.5 * (above.p.h + below.p.h);
        if (!(above.p.h - below.p.h > 1e-12 * std::max(1.0, std::fabs(above.p.h))))
            return located(std::fabs(above.f) < std::fabs(below.f) ? above : below);
        prev = s;
        has_prev = true;
        x = next;
    }
    return located(below);
}

// Exact points of the ray from `from` (above the terrain) down to height
// h_end, a sixteenth of the step apart (the step moves the ground point by
// at most a cell and a half): the first that is not above the terrain gives
// the crossing, refined between it and the point before. False when the ray
// stays above the terrain down to h_end.
bool exact_walk(Ray& ray, const Dem& dem, const Sample& from, double h_end, LocatedPoint* out) {
    constexpr int kSubSteps = 16;
    Sample prev = from;
    for (int i = 1; i <= kSubSteps; ++i) {
        const double h = from.p.h + (h_end - from.p.h) * i / kSubSteps;
        const Sample s = sample_at(ray, dem, h);
        if (!s.ok()) {
            *out = failed(status_of(s));
            return true;
        }
        if (s.f <= 0) {
            *out = refine(ray, dem, prev, s, 0.5 * (prev.p.h + s.p.h),
                          (s.f - prev.f) / (s.p.h - prev.p.h));
            return true;
        }
        prev = s;
    }
    return false;
}

// Whether the located point projects onto the image point.
bool reprojects(const _rpc_2& rpc, const LocatedPoint& p, double sample, double line) {
    double s, l;
    CLASS_RFM().BackProjectionRMF(rpc, &s, &l, p.lon, p.lat, p.h);
    return std::fabs(s - sample) < kPixelTolerance && std::fabs(l - line) < kPixelTolerance;
}

}  // namespace

// Built for AVX too, as the model's evaluations (inlined) dominate.
VORRASK_AVX_CLONES LocatedPoint locate_one(const _rpc_2& rpc, const Dem& dem, double sample,
                                           double line) {
    const double scale = std::fabs(rpc.HEIGHT_SCALE);
    const double h_top = rpc.HEIGHT_OFF + scale, h_bottom = rpc.HEIGHT_OFF - scale;
    if (!std::isfinite(sample) || !std::isfinite(line) || !(scale > 0) || !std::isfinite(h_top))
        return failed(LocateStatus::NoCrossing);
    Ray ray(rpc, dem, sample, line);
    ray.fit_track(h_bottom, h_top);
    const RayPoint top = ray.track_at(h_top), bottom = ray.track_at(h_bottom);
    if (!top.ok || !bottom.ok) return failed(LocateStatus::NoCrossing);

    // The track as the straight line through its ends, with a margin for
    // its bend (measured at the middle) and for the bilinear footprint.
    const RayPoint middle = ray.track_at(0.5 * (h_top + h_bottom));
    if (!middle.ok) return failed(LocateStatus::NoCrossing);
    const double bend = std::max(std::fabs(middle.x - 0.5 * (top.x + bottom.x)),
                                 std::fabs(middle.y - 0.5 * (top.y + bottom.y)));
    const double margin = kBoxMargin + 2 * bend;
    const TrackBox track{top, bottom, margin};

    // The top of the terrain in the region the ray crosses.
    const GridDomain domain(dem);
    const double bx0 = std::min(top.x, bottom.x) - margin;
    const double bx1 = std::max(top.x, bottom.x) + margin;
    const double by0 = std::min(top.y, bottom.y) - margin;
    const double by1 = std::max(top.y, bottom.y) + margin;
    if (bx1 < domain.x0 || bx0 > domain.x1 || by1 < domain.y0 || by0 > domain.y1)
        return failed(LocateStatus::OffDem);
    const double z_max = dem.max_height(bx0, by0, bx1, by1);
    if (std::isnan(z_max)) return failed(LocateStatus::OnNoData);
    if (z_max < h_bottom) return failed(LocateStatus::NoCrossing);

    // Steps that move the ground point by at most one cell.
    const double range = h_top - h_bottom;
    const double cells_per_metre =
        std::max(std::fabs(bottom.x - top.x), std::fabs(bottom.y - top.y)) / range;
    const double step = std::min(range / 4, cells_per_metre > 0 ? 1 / cells_per_metre : range);

    Sample s0 = sample_at(ray, dem, std::min(h_top, z_max + kTopMargin), /*exact=*/false);
    if (!s0.ok()) return failed(status_of(s0));
    if (s0.f <= 0) return failed(LocateStatus::NoCrossing);  // the terrain rises above h_top
    RayPoint p0 = s0.p;
    int unchecked = 0;  // steps left before the next look at the stretch ahead
    while (p0.h > h_bottom) {
        // Where the ray stays above the highest cell under the next stretch
        // of its track (every cell there with a value), skip to where it
        // comes down to that height.
        if (unchecked == 0) {
            const double h_stretch = std::max(p0.h - kStretchCells * step, h_bottom);
            bool complete = false;
            const double m = track.max_height(dem, p0.h, h_stretch, &complete);
            if (complete && m + kTopMargin < p0.h) {
                p0 = ray.track_at(std::max(m + kTopMargin, h_stretch));
                if (!p0.ok) return failed(LocateStatus::NoCrossing);
                continue;
            }
            unchecked = static_cast<int>(kStretchCells / 2);
        } else {
            --unchecked;
        }
        double h1 = std::max(p0.h - step, h_bottom);
        RayPoint p1 = ray.track_at(h1);
        // Where the track bends, shorten the step to keep it within one cell.
        while (p1.ok && std::max(std::fabs(p1.x - p0.x), std::fabs(p1.y - p0.y)) > 1.5 &&
               p0.h - h1 > 1e-3) {
            h1 = 0.5 * (p0.h + h1);
            p1 = ray.track_at(h1);
        }
        if (!p1.ok) return failed(LocateStatus::NoCrossing);
        double t_start = 0;
        for (;;) {
            const ChordScan scan = scan_chord(dem, domain, p0, p1, t_start);
            if (scan.kind == ChordScan::kNone) break;
            if (scan.kind == ChordScan::kUnknown) return failed(scan.unknown);
            const double dh = p1.h - p0.h;  // negative
            auto h_of = [&](double t) { return t >= 1 ? p1.h : p0.h + dh * t; };
            // Newton from the chord's root, whose slope it takes: the root
            // is off by the chord's tiny error only, so one or two steps
            // reach the tolerance. Otherwise the bracketed refinement.
            {
                const double lo = h_of(scan.t_below), hi = h_of(scan.t_above);
                double x = h_of(scan.t_root);
                const double dfdh = scan.dfdt / dh;
                for (int k = 0; k < 3 && dfdh != 0 && x >= lo && x <= hi; ++k) {
                    const Sample t = sample_at(ray, dem, x);
                    if (!t.ok()) break;
                    if (std::fabs(t.f) <= kHeightTolerance) {
                        LocatedPoint p = located(t);
                        if (!reprojects(rpc, p, sample, line)) return failed(LocateStatus::NoCrossing);
                        return p;
                    }
                    x -= t.f / dfdh;
                }
            }
            Sample above = sample_at(ray, dem, h_of(scan.t_above));
            if (!(above.ok() && above.f > 0)) above = sample_at(ray, dem, p0.h);
            if (!above.ok()) return failed(status_of(above));
            if (above.f <= 0)  // the crossing is at the step's start, to the chord's error
                return above.f >= -1e-6 ? located(above) : failed(LocateStatus::NoCrossing);
            const Sample below = sample_at(ray, dem, h_of(scan.t_below));
            if (!below.ok()) return failed(status_of(below));
            if (below.f > 0) {  // the chord grazed the terrain, the ray does not
                if (scan.t_below >= 1) break;
                if (scan.t_below > t_start) {
                    t_start = scan.t_below;
                    continue;
                }
                // The chord is under the terrain from where the scan starts
                // while the ray is above it, so scanning the chord again would
                // find the same point: walk the rest of the step on exact
                // points of the ray instead.
                LocatedPoint p;
                if (!exact_walk(ray, dem, below, p1.h, &p)) break;
                if (p.status == LocateStatus::Located && !reprojects(rpc, p, sample, line))
                    return failed(LocateStatus::NoCrossing);
                return p;
            }
            LocatedPoint p = refine(ray, dem, above, below, h_of(scan.t_root), scan.dfdt / dh);
            if (p.status == LocateStatus::Located && !reprojects(rpc, p, sample, line))
                return failed(LocateStatus::NoCrossing);
            return p;
        }
        p0 = p1;
    }
    return failed(LocateStatus::NoCrossing);
}

}  // namespace detail

}  // namespace vorrask

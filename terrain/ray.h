// The ray of one image point, as ground and grid positions at given heights:
// the single-ray localisation at that height (the record's correction
// included), mapped onto a DEM's grid.
//
// A march asks for many heights close to each other. Two ways keep that
// cheap, both held to the localisation's own accuracy:
//   - exact points start from a prediction (the track below, else the line
//     through the last two points found) and stop once a pass moves the
//     estimate by less than kSettled: from there the passes converge
//     quadratically, and the estimate is exact to far below a micrometre;
//   - the track: the cubic through the exact points at four Chebyshev
//     heights of the range, taken only where it meets the exact point at a
//     fifth height to within kTrackTolerance (an RPC ray bends smoothly: on
//     realistic records the cubic is off by some 1e-12 degrees).
#ifndef VORRASK_TERRAIN_RAY_H
#define VORRASK_TERRAIN_RAY_H

#include <cmath>

#include "intersection/passes.h"
#include "intersection/single_ray.h"
#include "rfm/instruction_sets.h"
#include "vorrask/terrain.hpp"

namespace vorrask::detail {

struct RayPoint {
    double h;         // metres
    double lon, lat;  // degrees
    double x, y;      // grid position
    bool ok;          // finite and mapped onto the grid's plane
};

class Ray {
public:
    Ray(const _rpc_2& rpc, const Dem& dem, double sample, double line)
        : rpc_(rpc), dem_(dem), sample_(sample), line_(line),
          obs_(normalised_observation(rpc, sample, line)) {
        prepare_lanes(rpc, &lanes_);
    }

    // Fits the track over [h_low, h_high]; false where the ray bends too
    // much for a cubic (or has no finite points), and at() alone serves.
    bool fit_track(double h_low, double h_high) {
        has_track_ = false;  // a track fitted before does not predict the new one's points
        mid_ = 0.5 * (h_high + h_low);
        half_ = 0.5 * (h_high - h_low);
        // cos((2k + 1) pi / 8), k = 0..3
        static constexpr double kNodes[4] = {0.92387953251128674, 0.38268343236508978,
                                             -0.38268343236508978, -0.92387953251128674};
        for (int k = 0; k < 4; ++k) {
            t_[k] = kNodes[k];
            const RayPoint p = at(mid_ + half_ * t_[k]);
            if (!p.ok) return false;
            lat_[k] = p.lat;
            lon_[k] = p.lon;
        }
        // Newton's divided differences, in place.
        for (int j = 1; j < 4; ++j)
            for (int k = 3; k >= j; --k) {
                lat_[k] = (lat_[k] - lat_[k - 1]) / (t_[k] - t_[k - j]);
                lon_[k] = (lon_[k] - lon_[k - 1]) / (t_[k] - t_[k - j]);
            }
        has_track_ = true;
        // The check: one pass from the track's point at a fifth height.
        const double h = mid_ + 0.5 * half_;
        const LatLon g = track(h);
        const LatLon next = single_ray_pass(lanes_, rpc_, obs_, h, g);
        has_track_ = std::fabs(next.lat - g.lat) + std::fabs(next.lon - g.lon) <= kTrackTolerance;
        return has_track_;
    }

    // The point at h from the track where it was fitted, else exact.
    RayPoint track_at(double h) {
        if (!has_track_) return at(h);
        return point(h, track(h));
    }

    // The exact point at h (the localisation, from a prediction).
    RayPoint at(double h) {
        LatLon g;
        if (has_track_) {
            g = settle(h, track(h));
        } else if (known_ == 0) {
            start0_ = single_ray_start(rpc_, obs_, h);
            g = settle(h, start0_);
        } else if (known_ == 1) {
            // The first-order start at h, moved as the first point's start
            // had to move: the higher-order terms change little with height.
            const LatLon s = single_ray_start(rpc_, obs_, h);
            g = settle(h, {s.lat + (p_[0].lat - start0_.lat), s.lon + (p_[0].lon - start0_.lon)});
        } else {
            const double w = (h - h_[1]) / (h_[0] - h_[1]);
            g = settle(h, {p_[1].lat + w * (p_[0].lat - p_[1].lat),
                           p_[1].lon + w * (p_[0].lon - p_[1].lon)});
        }
        const RayPoint p = point(h, g);
        if (p.ok && (known_ == 0 || h != h_[0])) {
            h_[1] = h_[0];
            p_[1] = p_[0];
            h_[0] = h;
            p_[0] = g;
            ++known_;
        }
        return p;
    }

private:
    // Degrees (about a centimetre); the pass after such a move leaves an error
    // of the order of its square (far below a micrometre).
    static constexpr double kSettled = 1e-5;
    // Degrees (about 10 micrometres).
    static constexpr double kTrackTolerance = 1e-10;

    // Built for AVX too: the model's evaluations are most of the work.
    VORRASK_AVX_CLONES LatLon settle(double h, LatLon g) const {
        for (int pass = 0; pass < kIntersectionPasses; ++pass) {
            const LatLon next = single_ray_pass(lanes_, rpc_, obs_, h, g);
            const double moved = std::fabs(next.lat - g.lat) + std::fabs(next.lon - g.lon);
            g = next;
            if (!(moved > kSettled)) break;  // also NaN
        }
        return g;
    }

    LatLon track(double h) const {
        const double t = (h - mid_) / half_;
        double lat = lat_[3], lon = lon_[3];
        for (int k = 2; k >= 0; --k) {
            lat = lat * (t - t_[k]) + lat_[k];
            lon = lon * (t - t_[k]) + lon_[k];
        }
        return {lat, lon};
    }

    RayPoint point(double h, const LatLon& g) const {
        RayPoint p;
        p.h = h;
        p.lon = g.lon;
        p.lat = g.lat;
        p.ok = std::isfinite(g.lon) && std::isfinite(g.lat) && dem_.to_grid(g.lon, g.lat, &p.x, &p.y);
        return p;
    }

    const _rpc_2& rpc_;
    const Dem& dem_;
    double sample_, line_;
    Observation obs_;
    ModelLanes lanes_;
    int known_ = 0;
    double h_[2] = {0, 0};
    LatLon p_[2] = {};
    LatLon start0_ = {};  // the first-order start of the first point
    bool has_track_ = false;
    double mid_ = 0, half_ = 1, t_[4] = {}, lat_[4] = {}, lon_[4] = {};
};

}  // namespace vorrask::detail

#endif

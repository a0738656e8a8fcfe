// The ray of one image point, as ground and grid positions at given heights:
// the single-ray localisation at that height (the record's correction
// included), mapped onto a DEM's grid.
//
// A march asks for many heights close to each other. From the second point
// on, the intersection starts from the line through the two last points
// found (the ray is all but straight over a few cells) and stops once a
// pass moves the estimate by less than kSettled: from there the passes
// converge quadratically, and the estimate is exact to far below a
// micrometre.
#ifndef VORRASK_TERRAIN_RAY_H
#define VORRASK_TERRAIN_RAY_H

#include <cmath>

#include "intersection/passes.h"
#include "intersection/single_ray.h"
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

    // The point at h, from the last two points found where there are two.
    RayPoint at(double h) {
        LatLon g;
        if (known_ < 2) {
            g = single_ray_intersection(rpc_, sample_, line_, h);
        } else {
            const double w = (h - h_[1]) / (h_[0] - h_[1]);
            g = {p_[1].lat + w * (p_[0].lat - p_[1].lat), p_[1].lon + w * (p_[0].lon - p_[1].lon)};
            for (int pass = 0; pass < kIntersectionPasses; ++pass) {
                const LatLon next = single_ray_pass(lanes_, rpc_, obs_, h, g);
                const double moved = std::fmax(std::fabs(next.lat - g.lat), std::fabs(next.lon - g.lon));
                g = next;
                if (!(moved > kSettled)) break;  // also NaN
            }
        }
        RayPoint p;
        p.h = h;
        p.lon = g.lon;
        p.lat = g.lat;
        p.ok = std::isfinite(g.lon) && std::isfinite(g.lat) && dem_.to_grid(g.lon, g.lat, &p.x, &p.y);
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
    static constexpr double kSettled = 1e-7;

    const _rpc_2& rpc_;
    const Dem& dem_;
    double sample_, line_;
    Observation obs_;
    ModelLanes lanes_;
    int known_ = 0;
    double h_[2] = {0, 0};
    LatLon p_[2] = {};
};

}  // namespace vorrask::detail

#endif

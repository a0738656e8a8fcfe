// The ray of one image point, as ground and grid positions at given heights:
// the single-ray localisation at that height (the record's correction
// included), mapped onto a DEM's grid.
#ifndef VORRASK_TERRAIN_RAY_H
#define VORRASK_TERRAIN_RAY_H

#include <cmath>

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
        : rpc_(rpc), dem_(dem), sample_(sample), line_(line) {}

    RayPoint at(double h) const {
        RayPoint p;
        p.h = h;
        const LatLon g = single_ray_intersection(rpc_, sample_, line_, h);
        p.lon = g.lon;
        p.lat = g.lat;
        p.ok = std::isfinite(g.lon) && std::isfinite(g.lat) && dem_.to_grid(g.lon, g.lat, &p.x, &p.y);
        return p;
    }

private:
    const _rpc_2& rpc_;
    const Dem& dem_;
    double sample_, line_;
};

}  // namespace vorrask::detail

#endif

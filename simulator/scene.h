// What the simulations share: the smooth terrain the points lie on, the
// grid of image and ground points an RPC is fitted to, the point ids, and
// the coordinates a simulated point starts from.
#ifndef VORRASK_SIMULATOR_SCENE_H
#define VORRASK_SIMULATOR_SCENE_H

#include <cmath>
#include <string>
#include <vector>

#include <vorrask/block.hpp>
#include <vorrask/rpc_fit.hpp>

#include "geodesy.h"
#include "pushbroom.h"
#include "random.h"

namespace vorrask_sim {

// Smooth terrain: two wave fields and a hill, heights within about
// 300 to 1300 m; east and north in metres from the scene's centre.
struct Terrain {
    double base, a1, k1e, k1n, p1, a2, k2, p2, hill, he, hn, hs;
    double operator()(double east, double north) const {
        return base + a1 * std::sin(k1e * east + p1) * std::cos(k1n * north + p1) +
               a2 * std::sin(k2 * (east + north) + p2) +
               hill * std::exp(-((east - he) * (east - he) + (north - hn) * (north - hn)) /
                               (2 * hs * hs));
    }
    // Bounds of the terrain anywhere.
    double lowest() const { return base - std::fabs(a1) - std::fabs(a2); }
    double highest() const { return base + std::fabs(a1) + std::fabs(a2) + std::fabs(hill); }
};

Terrain make_terrain(Random& rnd);

// Image points on an nx x ny grid over the camera's image (cell centres when
// `centres`, else corners included) on `layers` heights from h_min to h_max,
// with the ground points they see.
std::vector<vorrask::RpcFitPoint> sensor_grid(const PushbroomCamera& camera, int nx, int ny,
                                              int layers, double h_min, double h_max, bool centres);

// "C0001": a prefix and a number of at least four digits.
std::string point_id(char prefix, int n);

// How well control and check points are surveyed, and how far a tie
// point's start values are off, metres.
constexpr double kSurveySigmaH = 0.10, kSurveySigmaV = 0.20;
constexpr double kTieStartSigmaH = 20, kTieStartSigmaV = 15;

// The coordinates of point p (its kind set) as its block file gives them:
// a tie point's start values, a control or check point's survey of the
// true ground point `truth` with its sigmas. Draws three normals from rnd.
void start_coordinates(vorrask::BlockPoint& p, const Geodetic& truth,
                       const MetresPerDegree& mpd, Random& rnd);

}  // namespace vorrask_sim

#endif

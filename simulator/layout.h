// Large synthetic blocks: hundreds to thousands of images laid out in a grid
// or in strips over a smooth terrain, each point seen in 3 to 8 of them as
// real coverage gives.
//
// What it does, so that a 4096-image block takes seconds:
//   - A few camera geometries (one per view direction: strips looking
//     alternately forward and backward, with rolls that differ) are made as
//     pushbroom cameras and have an RPC fitted each. Every image takes one
//     of them and moves it over the ground by shifting the RPC's latitude
//     and longitude offsets to its place in the layout. The shifted RPC is
//     the image's true model: the measurements are made with it, so the
//     block is exact whatever the shift does to the camera's physics.
//   - Points are spread evenly over the block's area; each is measured in
//     every image whose frame holds it, keeping a random 8 where more do,
//     and kept where at least 3 do (2 at the block's edges).
//   - The injected bias of an image is drawn from a normal distribution:
//     shifts of sigma bias_sigma_px, linear terms of sigma linear_sigma,
//     the a priori errors an adjustment's priors assume.
//   - Control points are a share of the points (control_density per image),
//     check points half as many; tie points start 20 m (15 m in height) off.
#ifndef VORRASK_SIMULATOR_LAYOUT_H
#define VORRASK_SIMULATOR_LAYOUT_H

#include <cstdint>

#include "simulator.h"

namespace vorrask_sim {

enum class Layout { Grid, Strip };

struct LayoutOptions {
    Layout layout = Layout::Grid;
    int images = 64;
    int measurements_per_image = 1000;
    double control_density = 0.5;  // control points per image (0: none)
    std::uint64_t seed = 1;
    double noise_px = 0.3;
    double bias_sigma_px = 10;    // the default priors' CL0 and CS0
    double linear_sigma = 3e-5;   // within the default priors' 1e-4
    double dem_cell_m = 0;        // > 0: a DEM of the terrain with cells of about this size
    Geodetic centre{34.25, 108.95, 0};
};

// The simulation, with sim.dem filled where dem_cell_m > 0. Throws
// SimulationError where the options cannot make a block.
Simulation simulate_layout(const LayoutOptions& options);

}  // namespace vorrask_sim

#endif

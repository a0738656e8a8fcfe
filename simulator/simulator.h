// A synthetic block made the way real ones come about: pushbroom images of
// a smooth terrain from different orbits and view angles, an RPC fitted to
// each camera, points measured in the images that see them with a per-image
// affine bias and Gaussian noise, a few surveyed control and check points
// and tie points with rough start coordinates. The same seed gives the same
// block on every platform.
#ifndef VORRASK_SIMULATOR_SIMULATOR_H
#define VORRASK_SIMULATOR_SIMULATOR_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include <stdexcept>

#include <vorrask/block.hpp>
#include <vorrask/correction.hpp>
#include <vorrask/rpc_fit.hpp>

#include "geodesy.h"
#include "pushbroom.h"

namespace vorrask_sim {

using vorrask::RpcFitError;
using vorrask::RpcFitPoint;

// A simulation that cannot be made or written, or a truth file that cannot
// be read: the message says why.
struct SimulationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SimulationOptions {
    int images = 3;
    int points = 300;
    std::uint64_t seed = 1;
    double noise_px = 0.3;  // standard deviation of a measurement
    Geodetic centre{34.25, 108.95, 0};
};

struct SimulatedImage {
    std::string file;      // RPC file name in the output
    PushbroomView view;
    double roll_deg = 0, pitch_deg = 0;  // in effect
    _rpc_2 rpc;            // the fitted model, no correction
    vorrask::ImageCorrection injected;  // bias of the measurements
    RpcFitError fit;       // on an independent check grid
};

// The terrain as a DEM on a longitude and latitude grid: rows from north to
// south, heights in metres (the terrain's, taken as ellipsoidal).
struct TerrainGrid {
    double west = 0, north = 0, cell_deg = 0;  // the outer corner of the first cell
    int columns = 0, rows = 0;
    std::vector<float> heights;
};

struct Simulation {
    std::vector<SimulatedImage> images;
    vorrask::Block block;
    std::map<std::string, Geodetic> truth;  // true coordinates of every point
    TerrainGrid dem;  // columns 0: none
};

Simulation simulate(const SimulationOptions& options);

// Writes image<i>.rpc, block.csv and truth.csv into `dir`, and dem.asc (an
// ESRI ASCII grid, which GDAL reads) where the simulation has a DEM.
void write_simulation(const std::string& dir, const Simulation& sim);

// The counts of images, points by kind and measurements, one line.
std::string simulation_totals(const Simulation& sim);

// The text that simulate prints: the totals, then one line per image.
std::string simulation_summary(const Simulation& sim);

// truth.csv: the injected corrections and the true point coordinates.
//   image,index,file,altitude_m,gsd_m,roll_deg,pitch_deg,CL0,CLS,CLL,CS0,CSS,CSL,fit_rms_px,fit_max_px
//   point,id,lat,lon,h
struct Truth {
    std::vector<std::string> files;
    std::vector<vorrask::ImageCorrection> injected;
    std::map<std::string, Geodetic> points;
};
Truth parse_truth(std::istream& in, const std::string& source);

}  // namespace vorrask_sim

#endif

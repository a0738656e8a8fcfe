// The ground an image covers: the outline of its image box located on the
// ground, at one height or on a DEM, cut to the model's ground validity box.
#ifndef VORRASK_FOOTPRINT_HPP
#define VORRASK_FOOTPRINT_HPP

#include <vector>

#include "rpc_model.hpp"
#include "terrain.hpp"

namespace vorrask {

// The image box the model is valid on (Vorrask pixels, inclusive): the
// image domain the file declares, else the RPC's offsets plus and minus its
// scales.
VORRASK_API ImageDomain image_box(const RpcModel& model);

// The ground validity box: the ground domain the file declares, field by
// field where given, else the offsets plus and minus the scales.
VORRASK_API GroundDomain validity_box(const RpcModel& model);

struct FootprintOptions {
    // Height of the ground (metres above the ellipsoid); NaN: HEIGHT_OFF.
    // Outside the validity box's heights it is refused.
    double h = kUnset;
    // The terrain, where given: each outline point goes to the first point
    // of the DEM its ray meets; one that meets none stays at h.
    const Dem* dem = nullptr;
    // Intervals per side of the image box (>= 1): the outline's density.
    int intervals_per_side = 16;
};

struct Footprint {
    // Closed ring (the last point repeats the first), anticlockwise in
    // longitude and latitude, degrees.
    std::vector<double> lon, lat;
    // Outline points whose ray met no terrain of the DEM (placed at h).
    int off_terrain = 0;
    // Whether the ground validity box cut the outline.
    bool clipped = false;
};

// Throws vorrask::Error for a height outside the validity box, an outline
// point the model cannot locate, or an outline wholly outside the ground
// validity box.
VORRASK_API Footprint footprint(const RpcModel& model, const FootprintOptions& options = {});

}  // namespace vorrask

#endif

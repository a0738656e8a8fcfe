// The ellipsoid catalogue: semi-axes and first eccentricity squared by
// catalogue index. Index 2 is WGS 84, 5 Krassovsky 1940, 25 IAG 1975.
#ifndef VORRASK_COORDS_ELLIPSOID_H
#define VORRASK_COORDS_ELLIPSOID_H

namespace vorrask::detail {

struct ELLIPSOID_RECORD {
    double SEMI_MAJOR;  // a, metres
    double SEMI_MINOR;  // b, metres
    double ECC_SQ;      // e^2 = f (2 - f), from the catalogued flattening f
};

// Catalogue indices that the datum conversions use.
constexpr int kWgs84Ellipsoid = 2;
constexpr int kKrassovskyEllipsoid = 5;
constexpr int kIag1975Ellipsoid = 25;

// Fills *record for a catalogue index and returns 1. An index that the
// catalogue does not assign (10..15, 26..31, above 35, negative) returns 0
// and leaves *record as it was.
int Ellipsoid_Parameters(int index, ELLIPSOID_RECORD* record);

}  // namespace vorrask::detail

#endif

// UTM: the Transverse Mercator of coords/tm.h on a second parameter set,
// UTM_PARAMETER, with angles in degrees and the two failure messages
// written to standard output.
#ifndef VORRASK_COORDS_UTM_H
#define VORRASK_COORDS_UTM_H

#include "coords/tm.h"

namespace vorrask::detail {

// Zero when the library is loaded; UTM_Projection_Init fills it.
extern TM_PARAMETER_RECORD UTM_PARAMETER;

// Standard-output messages of the UTM conversions.
extern const TmMessages kUtmStandardOutput;

// Zones 1..60; a negative zone number is the same zone in the southern
// hemisphere.
constexpr int kUtmZoneCount = 60;
constexpr double kUtmScaleFactor = 0.9996;
constexpr double kUtmFalseEasting = 500000.0;
constexpr double kUtmFalseNorthingNorth = 0.0;
constexpr double kUtmFalseNorthingSouth = 10000000.0;

// The parameter set of zone 1..60 (north) or -1..-60 (south) into *record;
// false, with *record unchanged, for other zones.
bool utm_parameter(int zone, TM_PARAMETER_RECORD* record);

// The conversions of a parameter set, in degrees.
int utm_forward(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double lon,
                double lat, double* x, double* y);
int utm_inverse(const TM_PARAMETER_RECORD& p, const TmMessages& messages, double x, double y,
                double* lon, double* lat);

// Fills UTM_PARAMETER for zone 1..60 (north) or -1..-60 (south) on the
// WGS 84 axes: scale 0.9996, central meridian 6 |zone| - 183 degrees,
// origin on the equator, false easting 500000, false northing 0 or
// 10000000. Returns 1, or 0 with UTM_PARAMETER unchanged for other zones.
int UTM_Projection_Init(int zone);

// Longitude and latitude in degrees to easting and northing. Returns 1, or
// 93 (outputs unwritten, message on standard output).
int UTM_Projection_Forward(double lon, double lat, double* x, double* y);

// Easting and northing to longitude and latitude in degrees. Returns 1, or
// 95 (outputs unwritten, message on standard output).
int UTM_Projection_Inverse(double x, double y, double* lon, double* lat);

}  // namespace vorrask::detail

#endif

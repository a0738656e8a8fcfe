// The module-wide national coordinate system: datum (ellipsoid and the
// translation to WGS84), zone table and the selected zone's Transverse
// Mercator parameters. CHINA_Coords_Parameter_Init (public header) is the
// only writer. The state is unsynchronised; callers serialise.
#ifndef VORRASK_COORDS_NATIONAL_H
#define VORRASK_COORDS_NATIONAL_H

#include <cstdint>

namespace vorrask::detail {

// National datum codes.
constexpr int kDatumKrassovsky = 2050;  // Krassovsky 1940 ellipsoid
constexpr int kDatumIag1975 = 2049;     // IAG 1975 ellipsoid

// One zone of a zone system. The zone number stands in the millions of the
// false easting.
struct ZONE_RECORD {
    double ZONE;                  // zone number (whole)
    double CENTRAL_MERIDIAN_DMS;  // packed degrees-minutes-seconds, east
    double SCALE_FACTOR;          // 1.0
    double FALSE_EASTING;         // ZONE * 1000000 + 500000, metres
    double FALSE_NORTHING;        // 0.0, metres
};

// Records in the zone table; the 6 degree system uses the first 11 of them
// (zones 13..23), the 3 degree system all 23 (zones 24..46).
constexpr int kZoneTableSize = 23;

struct NATIONAL_COORDS_RECORD {
    std::int32_t ELLIPSOID_INDEX;  // catalogue index of the national ellipsoid
    double SEMI_MAJOR;             // a, metres
    double SEMI_MINOR;             // b, metres
    double SHIFT_X;                // national geocentric + shift = WGS84, metres
    double SHIFT_Y;
    double SHIFT_Z;
    double CENTRAL_MERIDIAN;       // radians
    double ORIGIN_LATITUDE;        // radians, always 0 (the equator)
    double SCALE_FACTOR;
    double FALSE_EASTING;          // metres
    double FALSE_NORTHING;         // metres
    ZONE_RECORD ZONE_TABLE[kZoneTableSize];
};

// Zero when the library is loaded.
extern NATIONAL_COORDS_RECORD NATIONAL_COORDS_PARAMETER;

// The set-up of CHINA_Coords_Parameter_Init on *record (which it starts
// from: a 6 degree set-up keeps the table's later records). False, with
// *record unchanged, for an unknown datum, width or zone.
bool national_setup(int datum_code, int zone_width, int zone, NATIONAL_COORDS_RECORD* record);

}  // namespace vorrask::detail

#endif

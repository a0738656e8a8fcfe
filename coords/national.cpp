// National coordinate-system set-up: datum, zone table, zone.
#include "coords/national.h"

#include <cmath>

#include "coords/angle_units.h"
#include "coords/dms.h"
#include "coords/ellipsoid.h"
#include "rfm/vorrask.h"

namespace vorrask::detail {

NATIONAL_COORDS_RECORD NATIONAL_COORDS_PARAMETER{};

namespace {

// A national datum: its ellipsoid in the catalogue (whose axes the set-up
// takes) and the translation from national to WGS84 geocentric coordinates.
struct Datum {
    int code;
    std::int32_t ellipsoid_index;
    double shift_x;
    double shift_y;
    double shift_z;
};

constexpr Datum kDatums[] = {
    {kDatumKrassovsky, kKrassovskyEllipsoid, -43.0, -163.0, 45.0},
    {kDatumIag1975, kIag1975Ellipsoid, -97.506122515915, -58.730188064557, -6.267134919437},
};

// A zone system: how many records of the table it fills and how record i
// is derived.
struct ZoneSystem {
    int width;                  // degrees
    int records;
    double first_zone;
    double first_meridian_dms;  // packed
    double meridian_step_dms;   // packed
    double first_false_easting;
};

constexpr double kZoneEastingStep = 1000000.0;  // the zone in the millions
constexpr double kZoneScaleFactor = 1.0;
constexpr double kZoneFalseNorthing = 0.0;
// Every national zone has its origin on the equator.
constexpr double kOriginLatitude = 0.0;

constexpr ZoneSystem kZoneSystems[] = {
    {6, 11, 13.0, 75000000.0, 6000000.0, 13500000.0},  // zones 13..23, 75..135 deg
    {3, 23, 24.0, 72000000.0, 3000000.0, 24500000.0},  // zones 24..46, 72..138 deg
};

const Datum* find_datum(int code) {
    for (const Datum& d : kDatums)
        if (d.code == code) return &d;
    return nullptr;
}

const ZoneSystem* find_zone_system(int width) {
    for (const ZoneSystem& s : kZoneSystems)
        if (s.width == width) return &s;
    return nullptr;
}

void fill_zone_table(const ZoneSystem& system, ZONE_RECORD* table) {
    for (int i = 0; i < system.records; ++i) {
        ZONE_RECORD& r = table[i];
        r.ZONE = system.first_zone + i;
        r.CENTRAL_MERIDIAN_DMS = system.first_meridian_dms + system.meridian_step_dms * i;
        r.SCALE_FACTOR = kZoneScaleFactor;
        r.FALSE_EASTING = system.first_false_easting + kZoneEastingStep * i;
        r.FALSE_NORTHING = kZoneFalseNorthing;
    }
}

}  // namespace

}  // namespace vorrask::detail

namespace vorrask::detail {

bool national_setup(int datum_code, int zone_width, int zone, NATIONAL_COORDS_RECORD* record) {
    const Datum* datum = find_datum(datum_code);
    const ZoneSystem* system = find_zone_system(zone_width);
    if (datum == nullptr || system == nullptr) return false;

    ELLIPSOID_RECORD ellipsoid{};
    Ellipsoid_Parameters(datum->ellipsoid_index, &ellipsoid);  // both indices are assigned

    NATIONAL_COORDS_RECORD s = *record;
    s.ELLIPSOID_INDEX = datum->ellipsoid_index;
    s.SEMI_MAJOR = ellipsoid.SEMI_MAJOR;
    s.SEMI_MINOR = ellipsoid.SEMI_MINOR;
    s.SHIFT_X = datum->shift_x;
    s.SHIFT_Y = datum->shift_y;
    s.SHIFT_Z = datum->shift_z;

    // A 6 degree fill rewrites only the first 11 records and the search
    // looks only at those.
    fill_zone_table(*system, s.ZONE_TABLE);
    const ZONE_RECORD* chosen = nullptr;
    for (int i = 0; i < system->records; ++i) {
        if (std::trunc(s.ZONE_TABLE[i].ZONE) == static_cast<double>(zone)) {
            chosen = &s.ZONE_TABLE[i];
            break;
        }
    }
    if (chosen == nullptr) return false;

    // The table's meridians always decode; the status needs no check.
    int status = 0;
    s.CENTRAL_MERIDIAN = paksz(chosen->CENTRAL_MERIDIAN_DMS, &status) * kDegToRad;
    s.ORIGIN_LATITUDE = kOriginLatitude;
    s.SCALE_FACTOR = chosen->SCALE_FACTOR;
    s.FALSE_EASTING = chosen->FALSE_EASTING;
    s.FALSE_NORTHING = chosen->FALSE_NORTHING;

    *record = s;
    return true;
}

}  // namespace vorrask::detail

// The whole set-up is built on a copy and stored only when datum, width
// and zone are all known, so a refused call leaves the state as it was.
int CHINA_Coords_Parameter_Init(int datum_code, int zone_width, int zone) {
    using namespace vorrask::detail;
    NATIONAL_COORDS_RECORD s = NATIONAL_COORDS_PARAMETER;
    if (!national_setup(datum_code, zone_width, zone, &s)) return 0;
    NATIONAL_COORDS_PARAMETER = s;
    return 1;
}

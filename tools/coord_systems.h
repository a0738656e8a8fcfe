// The coordinate systems of `vorrask convert` and their map to the types and
// zones of CLASS_RFM::Map2Geographic / Geographic2Map:
//   wgs84           longitude, latitude (degrees), height (metres)
//   utm:ZONE        type 0, zone 1..60 north, -1..-60 south (WGS84)
//   cn2050-6:ZONE   type 2, zone 13..23    cn2050-3:ZONE  type 3, zone 24..46
//   cn2049-6:ZONE   type 4, zone 13..23    cn2049-3:ZONE  type 5, zone 24..46
// Map systems give easting, northing, height in metres; the national
// eastings carry the zone number in their millions.
#ifndef VORRASK_TOOLS_COORD_SYSTEMS_H
#define VORRASK_TOOLS_COORD_SYSTEMS_H

#include <string>

namespace vtool {

struct CoordSystem {
    bool geographic = true;  // wgs84
    int type = 0;            // Map2Geographic type, for map systems
    int zone = 0;
};

// The list of accepted forms, for messages and --help.
extern const char kCoordSystemForms[];

// Parses a system name; on failure `why` says what was expected.
bool parse_coord_system(const std::string& text, CoordSystem* system, std::string* why);

}  // namespace vtool

#endif

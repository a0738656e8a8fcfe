/*
 * Turns a coordinate system's name into the type and zone numbers that the map conversions take.
 * The text is split at its first colon; utm has its own zone rule, and the other prefixes are
 * looked up in a table of zone ranges. On failure the result is left untouched and the reason
 * names the form expected.
 */
#include "coord_systems.h"

#include "cli.h"

namespace vtool {

const char kCoordSystemForms[] =
    "wgs84, utm:ZONE (1..60, negative south), cn2050-6:ZONE, cn2049-6:ZONE (13..23), "
    "cn2050-3:ZONE, cn2049-3:ZONE (24..46)";

namespace {

struct GridKind {
    const char* prefix;
    int type;
    long min_zone, max_zone;
};

// The map types of Map2Geographic and the zones each knows.
constexpr int kUtmType = 0;
constexpr long kUtmMaxZone = 60;
// A new grid of this kind needs a row here and an entry in kCoordSystemForms, which is separate
// text.
const GridKind kGrids[] = {
    {"cn2050-6", 2, 13, 23},
    {"cn2050-3", 3, 24, 46},
    {"cn2049-6", 4, 13, 23},
    {"cn2049-3", 5, 24, 46},
};

}  // namespace

bool parse_coord_system(const std::string& text, CoordSystem* system, std::string* why) {
    if (text == "wgs84") {
        *system = CoordSystem();
        return true;
    }
    const size_t colon = text.find(':');
    // Without a colon, substr(0, npos) takes the whole text as the prefix and the zone text is
    // empty.
    const std::string prefix = text.substr(0, colon);
    const std::string zone_text = colon == std::string::npos ? "" : text.substr(colon + 1);
    long zone = 0;
    const bool zone_ok = parse_long(zone_text, &zone);
    if (prefix == "utm") {
        // The sign selects the hemisphere, so zero has no meaning and is refused.
        if (!zone_ok || zone == 0 || zone < -kUtmMaxZone || zone > kUtmMaxZone) {
            *why = "utm:ZONE with ZONE 1..60 (north) or -1..-60 (south)";
            return false;
        }
        *system = CoordSystem{false, kUtmType, static_cast<int>(zone)};
        return true;
    }
    for (const GridKind& g : kGrids) {
        // The prefix must match in full. "cn2050-3:39" gives type 3, zone 39, while "cn2050-6:39"
        // is refused with the range 13..23.
        if (prefix != g.prefix) continue;
        if (!zone_ok || zone < g.min_zone || zone > g.max_zone) {
            *why = std::string(g.prefix) + ":ZONE with ZONE " + std::to_string(g.min_zone) +
                   ".." + std::to_string(g.max_zone);
            return false;
        }
        *system = CoordSystem{false, g.type, static_cast<int>(zone)};
        return true;
    }
    *why = std::string("one of ") + kCoordSystemForms;
    return false;
}

}  // namespace vtool

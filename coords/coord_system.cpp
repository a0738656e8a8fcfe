// Coordinate system names: wgs84, utm:ZONE and the national grids.
#include <charconv>
#include <string>

#include "vorrask/coords.hpp"

namespace vorrask {

namespace {

// A national grid: its name, datum, zone width, zones and Map2Geographic type.
struct NationalGrid {
    const char* prefix;
    int datum;
    int width;
    int min_zone, max_zone;
    int legacy_type;
};

// The zones of width 6 (13..23) and of width 3 (24..46) do not overlap, so a zone number fits one
// width only.
constexpr NationalGrid kGrids[] = {
    {"cn2050-6", 2050, 6, 13, 23, 2},
    {"cn2050-3", 2050, 3, 24, 46, 3},
    {"cn2049-6", 2049, 6, 13, 23, 4},
    {"cn2049-3", 2049, 3, 24, 46, 5},
};

// Zero is a real type here, so legacy_type marks systems without one by -1.
constexpr int kUtmType = 0;
constexpr int kUtmMaxZone = 60;

const char kForms[] =
    "wgs84, utm:ZONE (1..60, negative south), cn2050-6:ZONE, cn2049-6:ZONE (13..23), "
    "cn2050-3:ZONE, cn2049-3:ZONE (24..46), EPSG:4326, EPSG:4979, EPSG:326ZZ, EPSG:327ZZ";

// EPSG codes of exactly the systems above: WGS84 geographic (2-D and 3-D)
// and UTM north (326ZZ) and south (327ZZ). The national grids have none: the
// EPSG codes of national Gauss-Kruger zones use other datum shifts.
constexpr int kEpsgWgs84 = 4326;
constexpr int kEpsgWgs84_3d = 4979;
// The zone is added to the base: 32650 is zone 50 north, 32733 zone 33 south.
constexpr int kEpsgUtmNorth = 32600;
constexpr int kEpsgUtmSouth = 32700;

bool epsg_prefix(const std::string& prefix) {
    if (prefix.size() != 4) return false;
    // Setting bit 0x20 turns ASCII capitals into small letters, so EPSG, epsg and Epsg all match;
    // the other prefixes are compared as written.
    for (size_t i = 0; i < 4; ++i)
        if ((prefix[i] | 0x20) != "epsg"[i]) return false;
    return true;
}

// Null for a pair outside the table, such as datum 2050 with width 9; valid, name and legacy_type
// each handle that case.
const NationalGrid* find_grid(int datum, int width) {
    for (const NationalGrid& g : kGrids)
        if (g.datum == datum && g.width == width) return &g;
    return nullptr;
}

// A whole number with an optional sign, nothing else.
bool parse_zone(const std::string& text, int* zone) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    int v = 0;
    const auto res = std::from_chars(first, last, v);
    // from_chars stops at the first character that does not fit, so "50N" leaves ptr short of last
    // and is refused.
    if (res.ec != std::errc() || res.ptr != last) return false;
    *zone = v;
    return true;
}

}  // namespace

const char* CoordSystem::forms() { return kForms; }

CoordSystem CoordSystem::parse(const std::string& text) {
    if (text == "wgs84") return wgs84();
    const std::size_t colon = text.find(':');
    // Without a colon the prefix is the whole text and the zone text is empty, which makes zone_ok
    // false: a bare "utm" gets the message about its zone, not the general one.
    const std::string prefix = text.substr(0, colon);
    const std::string zone_text = colon == std::string::npos ? "" : text.substr(colon + 1);
    int zone = 0;
    const bool zone_ok = parse_zone(zone_text, &zone);
    if (epsg_prefix(prefix)) {
        if (zone_ok && (zone == kEpsgWgs84 || zone == kEpsgWgs84_3d)) return wgs84();
        // For 32733 the northern range ends at 32660, so the southern base matches and gives zone
        // -33. 32661 fits neither and falls to the error.
        for (int base : {kEpsgUtmNorth, kEpsgUtmSouth})
            if (zone_ok && zone > base && zone <= base + kUtmMaxZone)
                return utm(base == kEpsgUtmNorth ? zone - base : -(zone - base));
        throw Error("\"" + text + "\": no system here has exactly this EPSG definition: EPSG "
                    "codes are taken for WGS84 (EPSG:4326, EPSG:4979) and UTM (EPSG:326ZZ "
                    "north, EPSG:327ZZ south); the national grids have no EPSG equivalent with "
                    "the same datum shift: use cn2050-6:ZONE and the like");
    }
    if (prefix == "utm") {
        if (!zone_ok || zone == 0 || zone < -kUtmMaxZone || zone > kUtmMaxZone)
            throw Error("expected utm:ZONE with ZONE 1..60 (north) or -1..-60 (south)");
        return utm(zone);
    }
    for (const NationalGrid& g : kGrids) {
        if (prefix != g.prefix) continue;
        if (!zone_ok || zone < g.min_zone || zone > g.max_zone)
            throw Error(std::string("expected ") + g.prefix + ":ZONE with ZONE " +
                        std::to_string(g.min_zone) + ".." + std::to_string(g.max_zone));
        return national(g.datum, g.width, zone);
    }
    throw Error(std::string("expected one of ") + kForms);
}

bool CoordSystem::valid() const {
    switch (kind) {
        case Kind::Wgs84: return true;
        case Kind::Utm: return zone != 0 && zone >= -kUtmMaxZone && zone <= kUtmMaxZone;
        case Kind::National: {
            const NationalGrid* g = find_grid(datum, zone_width);
            // A datum and width outside the table fail before the zone is looked at.
            return g != nullptr && zone >= g->min_zone && zone <= g->max_zone;
        }
    }
    return false;
}

// Has to work for invalid systems too, as the set-up's error quotes it: an unknown grid of datum
// 2050, width 9 and zone 5 becomes cn2050-9:5.
std::string CoordSystem::name() const {
    switch (kind) {
        case Kind::Wgs84: return "wgs84";
        case Kind::Utm: return "utm:" + std::to_string(zone);
        case Kind::National: {
            const NationalGrid* g = find_grid(datum, zone_width);
            const std::string prefix =
                g ? g->prefix
                  : "cn" + std::to_string(datum) + "-" + std::to_string(zone_width);
            return prefix + ":" + std::to_string(zone);
        }
    }
    return "?";
}

// The zone plays no part: a grid keeps its type even where the zone is out of range. WGS84 gives
// -1.
int CoordSystem::legacy_type() const {
    if (kind == Kind::Utm) return kUtmType;
    if (kind == Kind::National) {
        const NationalGrid* g = find_grid(datum, zone_width);
        return g ? g->legacy_type : -1;
    }
    return -1;
}

}  // namespace vorrask

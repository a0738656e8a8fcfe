// The coordinate interface: system names (wgs84, utm:ZONE and the national
// grids), and conversion objects: the set-up of Map2Geographic and
// Geographic2Map done once, held per object, and the same pure conversion
// functions run on it.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "coords/angle_units.h"
#include "coords/datum.h"
#include "coords/national.h"
#include "coords/tm.h"
#include "coords/utm.h"
#include "rfm/lanes_io.h"
#include "vorrask/coords.hpp"

// Coordinate system names.
namespace vorrask {

namespace {

// A national grid: its name, datum, zone width, zones and Map2Geographic type.
struct NationalGrid {
    const char* prefix;
    int datum;
    int width;
    // Both ends belong to the range.
    int min_zone, max_zone;
    int legacy_type;
};

// parse finds a row by its prefix, the other methods by datum and width, so the prefix and the
// pair each have to be unique.
constexpr NationalGrid kGrids[] = {
    {"cn2050-6", 2050, 6, 13, 23, 2},
    {"cn2050-3", 2050, 3, 24, 46, 3},
    {"cn2049-6", 2049, 6, 13, 23, 4},
    {"cn2049-3", 2049, 3, 24, 46, 5},
};

constexpr int kUtmType = 0;
constexpr int kUtmMaxZone = 60;

// Quoted in the errors of parse and set_up, so it has to follow kGrids when a grid or a zone range
// changes.
const char kForms[] =
    "wgs84, utm:ZONE (1..60, negative south), cn2050-6:ZONE, cn2049-6:ZONE (13..23), "
    "cn2050-3:ZONE, cn2049-3:ZONE (24..46), EPSG:4326, EPSG:4979, EPSG:326ZZ, EPSG:327ZZ";

// EPSG codes of exactly the systems above: WGS84 geographic (2-D and 3-D)
// and UTM north (326ZZ) and south (327ZZ). The national grids have none: the
// EPSG codes of national Gauss-Kruger zones use other datum shifts.
constexpr int kEpsgWgs84 = 4326;
constexpr int kEpsgWgs84_3d = 4979;
// Only the 60 codes after each base count: 32601 to 32660 and 32701 to 32760.
constexpr int kEpsgUtmNorth = 32600;
constexpr int kEpsgUtmSouth = 32700;

bool epsg_prefix(const std::string& prefix) {
    // Comes first because the loop reads four characters of prefix without a check of its own.
    if (prefix.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if ((prefix[i] | 0x20) != "epsg"[i]) return false;
    return true;
}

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
    // After a skipped '+', from_chars would still take a '-'; this refuses "+-12", and a '+' with
    // nothing after it.
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    int v = 0;
    const auto res = std::from_chars(first, last, v);
    // A number too large for int sets ec, so a long run of digits is refused rather than cut
    // short.
    if (res.ec != std::errc() || res.ptr != last) return false;
    *zone = v;
    return true;
}

}  // namespace

const char* CoordSystem::forms() { return kForms; }

CoordSystem CoordSystem::parse(const std::string& text) {
    // Matched in full, as this name takes no zone: "wgs84:1" goes on and ends at the general
    // error.
    if (text == "wgs84") return wgs84();
    const std::size_t colon = text.find(':');
    const std::string prefix = text.substr(0, colon);
    const std::string zone_text = colon == std::string::npos ? "" : text.substr(colon + 1);
    int zone = 0;
    // On failure zone stays 0 and the flag records it, so each branch below can word its own
    // message for a missing or malformed zone.
    const bool zone_ok = parse_zone(zone_text, &zone);
    // Each way through this branch returns or throws, so an EPSG code does not reach the general
    // error at the end.
    if (epsg_prefix(prefix)) {
        if (zone_ok && (zone == kEpsgWgs84 || zone == kEpsgWgs84_3d)) return wgs84();
        // EPSG:32618 lies 18 above the northern base and gives zone 18. EPSG:32718 is beyond the
        // northern limit of 32660, matches the southern base and gives -18.
        for (int base : {kEpsgUtmNorth, kEpsgUtmSouth})
            if (zone_ok && zone > base && zone <= base + kUtmMaxZone)
                return utm(base == kEpsgUtmNorth ? zone - base : -(zone - base));
        throw Error("\"" + text + "\": no system here has exactly this EPSG definition: EPSG "
                    "codes are taken for WGS84 (EPSG:4326, EPSG:4979) and UTM (EPSG:326ZZ "
                    "north, EPSG:327ZZ south); the national grids have no EPSG equivalent with "
                    "the same datum shift: use cn2050-6:ZONE and the like");
    }
    if (prefix == "utm") {
        // Zero needs its own test, as it lies between -60 and 60.
        if (!zone_ok || zone == 0 || zone < -kUtmMaxZone || zone > kUtmMaxZone)
            throw Error("expected utm:ZONE with ZONE 1..60 (north) or -1..-60 (south)");
        return utm(zone);
    }
    for (const NationalGrid& g : kGrids) {
        if (prefix != g.prefix) continue;
        // cn2050-6:24 fails here with the range 13..23 in the message, although 24 is a zone of
        // the grid of width 3.
        if (!zone_ok || zone < g.min_zone || zone > g.max_zone)
            throw Error(std::string("expected ") + g.prefix + ":ZONE with ZONE " +
                        std::to_string(g.min_zone) + ".." + std::to_string(g.max_zone));
        return national(g.datum, g.width, zone);
    }
    throw Error(std::string("expected one of ") + kForms);
}

// set_up asks this first, so a Conversion cannot be built on a system that fails here.
bool CoordSystem::valid() const {
    switch (kind) {
        case Kind::Wgs84: return true;
        case Kind::Utm: return zone != 0 && zone >= -kUtmMaxZone && zone <= kUtmMaxZone;
        case Kind::National: {
            const NationalGrid* g = find_grid(datum, zone_width);
            return g != nullptr && zone >= g->min_zone && zone <= g->max_zone;
        }
    }
    return false;
}

// For a valid system this is text that parse accepts again: zone -33 gives "utm:-33". The sign of
// the zone carries the hemisphere.
std::string CoordSystem::name() const {
    switch (kind) {
        case Kind::Wgs84: return "wgs84";
        case Kind::Utm: return "utm:" + std::to_string(zone);
        case Kind::National: {
            const NationalGrid* g = find_grid(datum, zone_width);
            // The fallback puts the name together from the fields, so that an error can still show
            // which datum and width were asked for.
            const std::string prefix =
                g ? g->prefix
                  : "cn" + std::to_string(datum) + "-" + std::to_string(zone_width);
            return prefix + ":" + std::to_string(zone);
        }
    }
    return "?";
}

// Looks at the datum and width but not at the zone. WGS84 and unknown grids give -1, since 0
// already means UTM.
int CoordSystem::legacy_type() const {
    if (kind == Kind::Utm) return kUtmType;
    if (kind == Kind::National) {
        const NationalGrid* g = find_grid(datum, zone_width);
        return g ? g->legacy_type : -1;
    }
    return -1;
}

}  // namespace vorrask

// Conversion objects.
namespace vorrask {

namespace {

using detail::DatumStep;
using detail::TM_PARAMETER_RECORD;

// One side of a conversion: a map system's set-up (wgs84 has none).
struct MapSide {
    CoordSystem::Kind kind = CoordSystem::Kind::Wgs84;
    TM_PARAMETER_RECORD tm{};
    DatumStep datum{};
    // Filled for projected sides only; a wgs84 side is tested on its latitude and does not read
    // it.
    detail::TmReach reach{};
};

constexpr double kPoleLatitude = 90.0;  // degrees

// The rule of CoordSystem::in_range on a side's set-up.
bool side_in_range(const MapSide& m, double x, double y) {
    // Exactly 90 is in range. A NaN latitude is not greater than 90 and so counts as in range too;
    // the longitude is not looked at.
    if (m.kind == CoordSystem::Kind::Wgs84) return !(std::fabs(y) > kPoleLatitude);
    return detail::tm_within_reach(m.tm, m.reach, x, y);
}

MapSide set_up(const CoordSystem& s) {
    if (!s.valid()) throw Error("coordinate system \"" + s.name() + "\" is not one of " +
                                CoordSystem::forms());
    MapSide side;
    side.kind = s.kind;
    if (s.kind == CoordSystem::Kind::Utm) {
        detail::utm_parameter(s.zone, &side.tm);
    } else if (s.kind == CoordSystem::Kind::National) {
        detail::NATIONAL_COORDS_RECORD n{};
        detail::national_setup(s.datum, s.zone_width, s.zone, &n);
        side.tm = detail::national_tm_parameter(n);
        side.datum = detail::national_datum_step(n);
    }
    // Comes after both branches because the reach is worked out from the finished tm.
    if (s.kind != CoordSystem::Kind::Wgs84) side.reach = detail::tm_reach(side.tm);
    return side;
}

// Map to WGS84 (the height passes through UTM unchanged).
int to_wgs84(const MapSide& m, double x, double y, double z, double* lon, double* lat,
             double* h) {
    switch (m.kind) {
        case CoordSystem::Kind::Wgs84:
            *lon = x, *lat = y, *h = z;
            return kConverted;
        case CoordSystem::Kind::Utm: {
            const int r = detail::utm_inverse(m.tm, detail::kTmSilent, x, y, lon, lat);
            // The height needs no calculation, but it is copied only on success, so a failed point
            // does not get a height that looks converted.
            if (r == detail::kTmOk) *h = z;
            return r;
        }
        case CoordSystem::Kind::National:
            return detail::national_to_wgs84(m.tm, detail::kTmSilent, m.datum, x, y, z, lon, lat,
                                             h);
    }
    return kConverted;
}

int from_wgs84(const MapSide& m, double lon, double lat, double h, double* x, double* y,
               double* z) {
    switch (m.kind) {
        case CoordSystem::Kind::Wgs84:
            *x = lon, *y = lat, *z = h;
            return kConverted;
        case CoordSystem::Kind::Utm: {
            const int r = detail::utm_forward(m.tm, detail::kTmSilent, lon, lat, x, y);
            if (r == detail::kTmOk) *z = h;
            return r;
        }
        case CoordSystem::Kind::National: {
            // The results go through locals, so that a failure leaves the caller's x, y and z as
            // they were.
            double e = 0.0, n = 0.0, height = 0.0;
            const int r =
                detail::wgs84_to_national(m.tm, detail::kTmSilent, m.datum, lon, lat, h, &e, &n,
                                          &height);
            if (r == detail::kTmOk) *x = e, *y = n, *z = height;
            return r;
        }
    }
    return kConverted;
}

}  // namespace

double CoordSystem::central_meridian() const {
    if (kind == Kind::Wgs84 || !valid()) return std::numeric_limits<double>::quiet_NaN();
    // The meridians are whole degrees; the set-up holds them in radians.
    constexpr double kMicrodegrees = 1e6;
    // The detour through radians can leave a whole degree off by a last bit. 117 degrees becomes
    // 117000000 when rounded, which divides back to exactly 117.
    return std::round(set_up(*this).tm.CENTRAL_MERIDIAN * detail::kRadToDeg * kMicrodegrees) /
           kMicrodegrees;
}

// Builds the set-up on each call and throws Error for an invalid system. For many points a
// Conversion, which keeps its set-up, costs less.
bool CoordSystem::in_range(double x, double y) const { return side_in_range(set_up(*this), x, y); }

// Filled by the constructor and only read after that, which lets the blocks of an array conversion
// share it.
struct Conversion::Impl {
    CoordSystem from, to;
    MapSide source, target;
    bool identity = false;  // wgs84 to wgs84: every number passes through

    // Tests the source side only. A point that the target cannot take shows up as the status
    // from_wgs84 returns.
    bool possible(double x, double y) const { return identity || side_in_range(source, x, y); }
};

Conversion::Conversion(const CoordSystem& from, const CoordSystem& to) {
    auto impl = std::make_shared<Impl>();
    impl->from = from;
    impl->to = to;
    impl->source = set_up(from);
    impl->target = set_up(to);
    // With this set a latitude of 95 passes through unchanged, while from wgs84 to a UTM zone it
    // is kOutOfRange.
    impl->identity = from.kind == CoordSystem::Kind::Wgs84 && to.kind == CoordSystem::Kind::Wgs84;
    impl_ = std::move(impl);
}

Conversion::~Conversion() = default;
Conversion::Conversion(const Conversion&) = default;
Conversion& Conversion::operator=(const Conversion&) = default;

const CoordSystem& Conversion::from() const { return impl_->from; }
const CoordSystem& Conversion::to() const { return impl_->to; }

int Conversion::convert(double x, double y, double z, double* ox, double* oy, double* oz) const {
    // Comes before any calculation, so a point out of range leaves the outputs untouched.
    if (!impl_->possible(x, y)) return kOutOfRange;
    double lon = 0.0, lat = 0.0, h = 0.0;
    const int r = to_wgs84(impl_->source, x, y, z, &lon, &lat, &h);
    // Without this return the second step would run on a position that was not found, and its
    // status would hide the first one's.
    if (r != kConverted) return r;
    return from_wgs84(impl_->target, lon, lat, h, ox, oy, oz);
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four points through a map side to WGS84 and from WGS84 to a map side:
// the national grids' latitude iterations run side by side, the rest point
// by point; every point gets the bits of to_wgs84 and from_wgs84.
void to_wgs84_4(const MapSide& m, const double* x, const double* y, const double* z,
                double* lon, double* lat, double* h, int* r) {
    // Only the national grids have a routine for four points here; wgs84 and UTM take the loop
    // below.
    if (m.kind == CoordSystem::Kind::National) {
        detail::national_to_wgs84_4(m.tm, detail::kTmSilent, m.datum, x, y, z, lon, lat, h, r);
        return;
    }
    for (int k = 0; k < 4; ++k) r[k] = to_wgs84(m, x[k], y[k], z[k], &lon[k], &lat[k], &h[k]);
}

void from_wgs84_4(const MapSide& m, const double* lon, const double* lat, const double* h,
                  double* x, double* y, double* z, int* r) {
    if (m.kind == CoordSystem::Kind::National) {
        // Lanes succeed or fail one by one, so results are copied per lane, and a failed lane
        // leaves x, y and z as the caller set them.
        double e[4], n[4], height[4];
        detail::wgs84_to_national_4(m.tm, detail::kTmSilent, m.datum, lon, lat, h, e, n, height,
                                    r);
        for (int k = 0; k < 4; ++k)
            if (r[k] == detail::kTmOk) x[k] = e[k], y[k] = n[k], z[k] = height[k];
        return;
    }
    for (int k = 0; k < 4; ++k) r[k] = from_wgs84(m, lon[k], lat[k], h[k], &x[k], &y[k], &z[k]);
}

}  // namespace

// Points per block of an array conversion spread over the library's threads.
constexpr std::size_t kConversionBlock = 1024;

void Conversion::convert(std::size_t n, const double* x, const double* y, const double* z,
                         double* ox, double* oy, double* oz, int* status) const {
    // An empty batch may come with null arrays, so this has to precede the null check.
    if (n == 0) return;
    // status is not in the list, as it may be null. The Error is thrown before any output is
    // written.
    if (!x || !y || !z || !ox || !oy || !oz)
        throw Error("vorrask::Conversion::convert: null array for a non-empty batch");
    const Impl& c = *impl_;
    // Each block writes only its own range of the outputs, so blocks can run at once without
    // locks.
    detail::for_blocks(n, kConversionBlock, [&](std::size_t begin, std::size_t count) {
        std::size_t i = begin;
        // A block of 6 points runs one group of four here and leaves two for the loop after it.
        for (; i + 4 <= begin + count; i += 4) {
            // Inputs are read before any output is written: they may be the
            // same arrays.
            double in[3][4], geo[3][4], out[3][4];
            int r1[4], r2[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                in[0][k] = x[i + k], in[1][k] = y[i + k], in[2][k] = z[i + k];
                // The second step runs on all four lanes even where the first one failed; NaN
                // gives such a lane a defined input, and marks an output that was not reached.
                geo[0][k] = geo[1][k] = geo[2][k] = kNaN;
                out[0][k] = out[1][k] = out[2][k] = kNaN;
            }
            // Lanes out of range are converted as well and dropped below, which keeps the group
            // four wide.
            to_wgs84_4(c.source, in[0], in[1], in[2], geo[0], geo[1], geo[2], r1);
            from_wgs84_4(c.target, geo[0], geo[1], geo[2], out[0], out[1], out[2], r2);
            for (int k = 0; k < 4; ++k) {
                // Follows the order of the single-point convert: range, then first step, then
                // second. r1 has to be asked before r2, because r2 says nothing useful about a
                // lane whose first step failed. A lane out of range with r1 a success still
                // reports kOutOfRange.
                const int r = !c.possible(in[0][k], in[1][k]) ? kOutOfRange
                              : r1[k] != kConverted         ? r1[k]
                                                            : r2[k];
                // The outputs depend on the final status, not on out alone, since a lane out of
                // range may hold finite numbers there.
                const bool ok = r == kConverted;
                ox[i + k] = ok ? out[0][k] : kNaN;
                oy[i + k] = ok ? out[1][k] : kNaN;
                oz[i + k] = ok ? out[2][k] : kNaN;
                if (status) status[i + k] = r;
            }
        }
        // The last points, at most three, take the single-point convert, which makes the same
        // range test and reports failures in the same order.
        for (; i < begin + count; ++i) {
            double a = kNaN, b = kNaN, cc = kNaN;
            // The arguments are read before the writes below, so input and output may share arrays
            // index by index. Arrays that overlap at an offset would be overwritten before they
            // are read.
            const int r = convert(x[i], y[i], z[i], &a, &b, &cc);
            // A failed second step may have written some of the three, so all are set back to NaN,
            // as in the groups of four.
            if (r != kConverted) a = b = cc = kNaN;
            ox[i] = a, oy[i] = b, oz[i] = cc;
            if (status) status[i] = r;
        }
    });
}

}  // namespace vorrask

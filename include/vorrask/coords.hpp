// Coordinate conversions as objects: made once for a pair of systems, holding
// all their set-up, immutable and re-entrant (any number of threads may use
// one object at once). They never touch the module-wide state of the legacy
// functions (Map2Geographic and the rest), and agree with them.
#ifndef VORRASK_COORDS_HPP
#define VORRASK_COORDS_HPP

#include <cstddef>
#include <memory>
#include <string>

#include "error.hpp"

namespace vorrask {

// A coordinate system:
//   wgs84           longitude, latitude (degrees), ellipsoidal height (m)
//   utm:ZONE        easting, northing, height; ZONE 1..60, negative south
//   EPSG:4326, EPSG:4979 (wgs84), EPSG:326ZZ, EPSG:327ZZ (utm:ZZ, utm:-ZZ)
//   cn2050-6:ZONE, cn2050-3:ZONE, cn2049-6:ZONE, cn2049-3:ZONE  national grids
//                   (datum 2050 Krassovsky or 2049 IAG 1975; 6 degree zones
//                   13..23, 3 degree zones 24..46; the zone number stands in
//                   the millions of the easting)
struct VORRASK_API CoordSystem {
    enum class Kind { Wgs84, Utm, National };
    Kind kind = Kind::Wgs84;
    int zone = 0;        // UTM: 1..60 / -1..-60; national: 13..23 or 24..46
    int datum = 0;       // national: 2050 or 2049
    int zone_width = 0;  // national: 6 or 3

    static CoordSystem wgs84() { return CoordSystem(); }
    static CoordSystem utm(int zone) { return {Kind::Utm, zone, 0, 0}; }
    static CoordSystem national(int datum, int zone_width, int zone) {
        return {Kind::National, zone, datum, zone_width};
    }

    // Parses the forms above. Throws Error whose message says what was
    // expected, e.g. "expected utm:ZONE with ZONE 1..60 (north) or -1..-60
    // (south)".
    static CoordSystem parse(const std::string& text);
    // The list of forms parse takes, for messages and help texts.
    static const char* forms();
    // The form parse takes ("utm:-23").
    std::string name() const;
    // The Map2Geographic type of a map system (0 UTM, 2..5 national); -1 for
    // wgs84.
    int legacy_type() const;
    // True when the fields name a system parse would give.
    bool valid() const;
    // The central meridian of a map system, degrees east; NaN for wgs84.
    double central_meridian() const;
    // False when no point of the system has the coordinates (x, y):
    //   wgs84        a latitude y beyond -90..90 degrees (longitudes are
    //                reduced to -180..180, any x is one);
    //   map systems  the zone's Transverse Mercator covers the hemisphere
    //                within 90 degrees of its central meridian: its
    //                northings stay within the pole's meridian distance
    //                (times the scale factor) of the origin's, 9,997,964.9 m
    //                for UTM, and its eastings reach farthest on the
    //                equator 90 degrees from the meridian, 16,749,277 m
    //                from the false easting for UTM (16,756 km on the
    //                national grids); beyond either no point lies.
    // Undefined (NaN) coordinates are not outside: they convert to NaN.
    // Valid systems only. A Conversion applies the same rule to its source.
    bool in_range(double x, double y) const;
    // How far from the central meridian the Transverse Mercator series
    // keeps within a millimetre of the exact projection (PROJ's Poder and
    // Engsager algorithm, bench/peers/tm_accuracy_vs_proj) at every
    // latitude: the inverse, on the ground, to 3.0 degrees (0.99 mm at 3,
    // 1.3 mm at 3.5, 2.8 mm at 4, 13 mm at 5, 47 mm at 6, the worst near
    // 55 degrees north); the forward, on the map, to 4.2 degrees (1.6 mm at
    // 4.5, 3.3 mm at 5, 11 mm at 6, the worst on the equator). Within 3
    // degrees the series' meridian arc alone is up to 0.96 mm off near 70
    // degrees (UTM). The national grids' 6 degree zones stay within 0.84 mm
    // to 3 degrees up to 60 degrees north (0.69 mm at 55 north). The command line warns of points
    // beyond the span of the direction they are converted in.
    static constexpr double kAccurateInverseSpanDegrees = 3.0;
    static constexpr double kAccurateForwardSpanDegrees = 4.2;
    // The smaller of the two: within it, either direction.
    static constexpr double kAccurateSpanDegrees = kAccurateInverseSpanDegrees;
};

// Status of one converted point: the legacy functions' codes, and
// kOutOfRange (no legacy code) for coordinates the source system cannot
// hold (CoordSystem::in_range).
enum ConversionStatus { kConverted = 1, kOutOfRange = 90, kInfinite = 93, kNoConvergence = 95 };

// A conversion from one system to another; map to map goes through wgs84.
// The results are the bits Map2Geographic and Geographic2Map give for the
// same systems, without their module-wide state and without messages: a
// point that cannot be converted reports its status instead. Unlike the
// legacy functions, a conversion refuses coordinates outside its source
// system's range (kOutOfRange; a swapped latitude and longitude, an
// easting of 1e9) instead of turning them into plausible numbers; wgs84 to
// wgs84 passes every number through.
class VORRASK_API Conversion {
public:
    // Throws Error for a system that is not valid().
    Conversion(const CoordSystem& from, const CoordSystem& to);
    ~Conversion();
    Conversion(const Conversion&);
    Conversion& operator=(const Conversion&);

    const CoordSystem& from() const;
    const CoordSystem& to() const;

    // One point; returns a ConversionStatus (outputs unwritten unless 1).
    int convert(double x, double y, double z, double* ox, double* oy, double* oz) const;
    // Arrays; a point that cannot be converted gets NaN outputs. status
    // (one per point) may be null. Outputs may be their own inputs. Spread
    // over the library's threads (threads.hpp); the results do not depend
    // on their number. A null array (other than status) for n > 0 throws
    // Error.
    void convert(std::size_t n, const double* x, const double* y, const double* z, double* ox,
                 double* oy, double* oz, int* status = nullptr) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace vorrask

#endif

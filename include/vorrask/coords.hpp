// Coordinate conversions as objects: made once for a pair of systems, holding
// all their set-up, immutable and re-entrant (any number of threads may use
// one object at once). They never touch the module-wide state of the legacy
// functions (Map2Geographic and the rest), and agree with them.
#ifndef VORRASK_COORDS_HPP
#define VORRASK_COORDS_HPP

#include <cstddef>
#include <memory>
#include <string>

#include "rpc_model.hpp"

namespace vorrask {

// A coordinate system:
//   wgs84           longitude, latitude (degrees), ellipsoidal height (m)
//   utm:ZONE        easting, northing, height; ZONE 1..60, negative south
//   cn2050-6:ZONE, cn2050-3:ZONE, cn2049-6:ZONE, cn2049-3:ZONE  national grids
struct CoordSystem {
    enum class Kind { Wgs84, Utm, National };
    Kind kind = Kind::Wgs84;
    int zone = 0;        // UTM: 1..60 / -1..-60; national: 13..23 or 24..46
    int datum = 0;       // national: 2050 or 2049
    int zone_width = 0;  // national: 6 or 3

    // Parses the forms above; throws Error naming what was expected.
    static CoordSystem parse(const std::string& text);
    std::string name() const;
    // The Map2Geographic type of a map system (0 UTM, 2..5 national).
    int legacy_type() const;
};

// Status of one converted point, as the legacy functions return it.
enum ConversionStatus { kConverted = 1, kInfinite = 93, kNoConvergence = 95 };

class VORRASK_API Conversion {
public:
    Conversion(const CoordSystem& from, const CoordSystem& to);
    ~Conversion();
    Conversion(const Conversion&);
    Conversion& operator=(const Conversion&);

    const CoordSystem& from() const;
    const CoordSystem& to() const;

    // One point; returns a ConversionStatus (outputs unwritten unless 1).
    int convert(double x, double y, double z, double* ox, double* oy, double* oz) const;
    // Arrays; status may be null. Spread over the library's threads.
    void convert(std::size_t n, const double* x, const double* y, const double* z, double* ox,
                 double* oy, double* oz, int* status = nullptr) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace vorrask

#endif

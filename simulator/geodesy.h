// WGS84 geodetic and Earth-centred, Earth-fixed coordinates, and the small
// vector algebra the sensor model needs.
//
// Independent of the library's geodesy (coords/) on purpose: the simulator
// makes the data the library is tested and demonstrated on, so it shares no
// code with it beyond the RPC fit and the block file, and a fault in one does not hide in the
// other.
#ifndef VORRASK_SIMULATOR_GEODESY_H
#define VORRASK_SIMULATOR_GEODESY_H

namespace vorrask_sim {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr double kWgs84A = 6378137.0;               // semi-major axis, m
constexpr double kWgs84F = 1.0 / 298.257223563;     // flattening
constexpr double kWgs84E2 = kWgs84F * (2.0 - kWgs84F);
constexpr double kWgs84B = kWgs84A * (1.0 - kWgs84F);
constexpr double kEarthGM = 3.986004418e14;         // m^3/s^2
constexpr double kEarthRotation = 7.2921150e-5;     // rad/s

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(Vec3 a);
Vec3 unit(Vec3 a);

// Latitude and longitude in degrees, ellipsoidal height in metres.
struct Geodetic {
    double lat = 0, lon = 0, h = 0;
};

Vec3 to_ecef(const Geodetic& g);
Geodetic to_geodetic(const Vec3& p);

// Local east, north and up unit vectors at a point.
struct Enu {
    Vec3 east, north, up;
};
Enu local_frame(const Geodetic& g);

// Metres per degree of latitude and of longitude at a latitude.
struct MetresPerDegree {
    double north = 0, east = 0;
};
MetresPerDegree metres_per_degree(double lat_deg);

// The point at a local east / north offset (metres) from `origin`, on the
// same height.
Geodetic offset(const Geodetic& origin, double east_m, double north_m);

// Where the ray p + s d (s > 0) meets the ellipsoid raised by h; false when
// it misses.
bool intersect_raised_ellipsoid(const Vec3& p, const Vec3& d, double h, Vec3* hit);

}  // namespace vorrask_sim

#endif

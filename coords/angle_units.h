// Angle units shared by the coordinate conversions. The library converts
// between degrees and radians with these two doubles only, so that a value
// converted one way and back is reproducible across all entry points.
#ifndef VORRASK_COORDS_ANGLE_UNITS_H
#define VORRASK_COORDS_ANGLE_UNITS_H

namespace vorrask::detail {

// The library's pi; the constants below are its quotients, each the double
// nearest to the true value.
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = kPi / 2;
constexpr double kTwoPi = 2 * kPi;

// Degrees to radians (pi / 180).
constexpr double kDegToRad = 0.017453292519943295;
// Radians to degrees (180 / pi).
constexpr double kRadToDeg = 57.29577951308232;

}  // namespace vorrask::detail

#endif

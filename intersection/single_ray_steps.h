// The steps of the single-ray intersection, generic in the number type: T is
// double, or a vector of doubles holding one point per lane, with the same
// operations in every lane (so each lane gets the bits of the double form).
#ifndef VORRASK_INTERSECTION_SINGLE_RAY_STEPS_H
#define VORRASK_INTERSECTION_SINGLE_RAY_STEPS_H

#include "rfm/vorrask.h"

namespace vorrask::detail {

constexpr int kPlanimetricUnknowns = 2;  // latitude, longitude

// Adds one unweighted equation a_lat * dlat + a_lon * dlon = v to a 2 x 2
// normal system (row-major n, right-hand side b).
template <class T>
inline void add_equation(T* n, T* b, const T& a_lat, const T& a_lon, const T& v) {
    n[0] += a_lat * a_lat;
    n[1] += a_lat * a_lon;
    n[2] += a_lon * a_lat;
    n[3] += a_lon * a_lon;
    b[0] += a_lat * v;
    b[1] += a_lon * v;
}

// The first-order part e0 + e1 L + e2 P + e3 H = 0 of Num - x Den = 0,
// written in degrees and metres with the height moved to the right.
template <class T>
inline void add_first_order(const _rpc_2& r, const double* num, const double* den, const T& x,
                            const T& h, T* n, T* b) {
    const T e0 = num[0] - x * den[0];
    const T e1 = num[1] - x * den[1];
    const T e2 = num[2] - x * den[2];
    const T e3 = num[3] - x * den[3];
    const T a_lat = e2 / r.LAT_SCALE;
    const T a_lon = e1 / r.LONG_SCALE;
    const T a_h = e3 / r.HEIGHT_SCALE;
    const T rhs = a_lat * r.LAT_OFF + a_lon * r.LONG_OFF - e0 - a_h * (h - r.HEIGHT_OFF);
    add_equation(n, b, a_lat, a_lon, rhs);
}

}  // namespace vorrask::detail

#endif

// What the two intersections share: their fixed number of Gauss-Newton passes
// and the test that lets them stop early without changing a bit.
#ifndef VORRASK_INTERSECTION_PASSES_H
#define VORRASK_INTERSECTION_PASSES_H

#include <cstdint>
#include <cstring>

namespace vorrask {

// Both intersections refine their estimate by this many passes.
constexpr int kIntersectionPasses = 20;

// A pass is a pure function of the estimate's bits. Once a pass leaves every
// unknown bitwise as it was, each further pass repeats it exactly, so the
// remaining passes can be skipped. Bits rather than ==, so that -0/+0 and NaN
// are told apart and kept exactly as a full run keeps them.
inline bool same_bits(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return x == y;
}

}  // namespace vorrask

#endif

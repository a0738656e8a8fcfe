// What the two intersections share: their fixed number of Gauss-Newton passes
// and the bookkeeping that lets them stop early without changing a bit.
//
// A pass is a pure function of the bits of the estimate it starts from (the
// observations and records stay fixed). So once a pass returns the estimate
// to bits met before, the sequence of estimates repeats from there with a
// fixed period, and the estimate (and whatever a pass computes) of any later
// pass is known without running it. A pass that changes nothing is the case
// of period 1; estimates that alternate in their last bits are periods 2 and
// up. Bits rather than ==, so that -0/+0 and NaN are told apart.
#ifndef VORRASK_INTERSECTION_PASSES_H
#define VORRASK_INTERSECTION_PASSES_H

#include <cstdint>
#include <cstring>

namespace vorrask::detail {

// Both intersections refine their estimate by this many passes.
constexpr int kIntersectionPasses = 20;

inline bool same_bits(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return x == y;
}

// The estimates of one run: estimate 0 is the start, estimate q + 1 the
// result of pass q. N is the number of unknowns.
template <int N>
struct Estimates {
    double at[kIntersectionPasses + 1][N];

    // The earlier estimate j < k with the bits of estimate k, or -1. The
    // estimates before k are all different (the run stops at the first
    // repeat), so there is at most one.
    int earlier_visit(int k) const {
        for (int j = k - 1; j >= 0; --j) {
            bool same = true;
            for (int u = 0; u < N; ++u) same = same && same_bits(at[j][u], at[k][u]);
            if (same) return j;
        }
        return -1;
    }
};

// Estimate k repeating estimate j, the index among 0..k - 1 of the estimate
// equal to estimate n (n >= j) of the full run.
inline int repeated_estimate(int j, int k, int n) { return j + (n - j) % (k - j); }

}  // namespace vorrask::detail

#endif

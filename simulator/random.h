// A random source that gives the same numbers on every platform for a seed
// (the standard library's distributions are not specified that exactly):
// the simulator's, and the test fixtures'.
#ifndef VORRASK_SIMULATOR_RANDOM_H
#define VORRASK_SIMULATOR_RANDOM_H

#include <cmath>
#include <cstdint>

#include "geodesy.h"

namespace vorrask_sim {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // SplitMix64.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    // Standard normal (Box-Muller).
    double normal() {
        const double u1 = 1.0 - uniform();  // (0, 1]
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }
    // A whole number from lo to hi, both included (hi - lo well below 2^32,
    // so the remainder's bias does not show).
    int uniform_int(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // -1 or +1.
    double sign() { return (next() >> 63) ? 1.0 : -1.0; }

private:
    std::uint64_t state_;
};

}  // namespace vorrask_sim

#endif

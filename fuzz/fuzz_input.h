// Turns a fuzzer's bytes into the arguments of a numeric operation. Values
// are mostly drawn from the degenerate ones an operation must survive (zero,
// signed zero, NaN, infinities, the missing-measurement marker, the largest
// and smallest doubles) or are small perturbations of a sound value, so
// that the fuzzer reaches both the sound paths and their edges; the rest
// are raw bit patterns. When the bytes run out every draw gives its default.
#ifndef VORRASK_FUZZ_FUZZ_INPUT_H
#define VORRASK_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "rfm/vorrask.h"

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }

    std::uint8_t byte(std::uint8_t fallback = 0) { return p_ != end_ ? *p_++ : fallback; }

    // An integer in [lo, hi].
    int in_range(int lo, int hi, int fallback) {
        if (empty()) return fallback;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
        return static_cast<int>(lo + static_cast<std::int64_t>(v % span));
    }

    // Any int, with the counts' edges likely.
    int count(int fallback) {
        static const int edges[] = {0, 1, 2, 3, 63, 64, 65, -1, -99999,
                                    std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
        const std::uint8_t k = byte(0xff);
        if (k < 2 * sizeof(edges) / sizeof(edges[0])) return edges[k / 2];
        return k == 0xff ? fallback : in_range(-8, 80, fallback);
    }

    // sound, or a degenerate value, or sound scaled, or raw bits.
    double value(double sound) {
        if (empty()) return sound;
        const std::uint8_t k = byte();
        switch (k % 16) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return std::numeric_limits<double>::quiet_NaN();
            case 3: return std::numeric_limits<double>::infinity();
            case 4: return -std::numeric_limits<double>::infinity();
            case 5: return POINT_MISSING;
            case 6: return std::numeric_limits<double>::max();
            case 7: return -std::numeric_limits<double>::max();
            case 8: return std::numeric_limits<double>::denorm_min();
            case 9: return sound * (1.0 + (static_cast<int>(byte()) - 128) / 64.0);
            case 10: return sound + (static_cast<int>(byte()) - 128) * 1e-3;
            case 11: {
                double d;
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
                std::memcpy(&d, &bits, sizeof(d));
                return d;
            }
            default: return sound;
        }
    }

    // A few fields of the record changed by value(); the rest as they were.
    void spoil(_rpc_2* r) {
        double* d = reinterpret_cast<double*>(r);
        const int changes = byte() % 8;
        for (int i = 0; i < changes; ++i) {
            const int field = byte() % 177;
            d[field] = value(d[field]);
        }
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace fuzz

#endif

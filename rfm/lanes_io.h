// What the batch paths share: loads and stores of four-lane vectors from
// arrays of any alignment (a short tail padded with zeros), and the split of
// a batch into fixed blocks spread over the library's threads. The blocks do
// not depend on the thread count, and every point is computed alone, so the
// results do not either.
#ifndef VORRASK_RFM_LANES_IO_H
#define VORRASK_RFM_LANES_IO_H

#include <cstddef>
#include <cstring>

#include "rfm/model.h"
#include "rfm/thread_share.h"

namespace vorrask::detail {

// Values go through pointers: vector values returned from a function have
// an ABI that depends on the instruction set.
inline void load_lanes(const double* p, lanewise::Lanes4* v) { std::memcpy(v, p, sizeof(*v)); }

inline void store_lanes(double* p, const lanewise::Lanes4& v) { std::memcpy(p, &v, sizeof(v)); }

// The first `count` (< 4) lanes from p, the others 0.
inline void load_partial(const double* p, std::size_t count, lanewise::Lanes4* v) {
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    std::memcpy(a, p, count * sizeof(double));
    load_lanes(a, v);
}

inline void store_partial(double* p, const lanewise::Lanes4& v, std::size_t count) {
    double a[4];
    store_lanes(a, v);
    std::memcpy(p, a, count * sizeof(double));
}

// The lanes (low four bits) in which a or b is NaN. A NaN's sign and
// payload depend on which operand the processor met first, which the
// compiler chooses freely; the batch paths give such points to the scalar
// code. Any NaN on the way reaches both outputs, so finite results are
// exactly the scalar ones.
inline unsigned nan_lanes(const lanewise::Lanes4& a, const lanewise::Lanes4& b) {
    unsigned m = 0;
    for (int k = 0; k < 4; ++k)
        if (a[k] != a[k] || b[k] != b[k]) m |= 1u << k;
    return m;
}

// Points per block of the batch projection and localisation: large enough
// to hide the cost of a task, small enough to balance the threads.
constexpr std::size_t kProjectionBlock = 4096;
constexpr std::size_t kLocateBlock = 512;

// Calls work(begin, count) for the blocks of [0, n), on up to
// thread_count() threads.
template <class Work>
void for_blocks(std::size_t n, std::size_t block, const Work& work) {
    const long blocks = static_cast<long>((n + block - 1) / block);
    const int threads = threads_for(n + block - 1, block);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (long b = 0; b < blocks; ++b) {
        const std::size_t begin = static_cast<std::size_t>(b) * block;
        const std::size_t count = n - begin < block ? n - begin : block;
        work(begin, count);
    }
}

}  // namespace vorrask::detail

#endif

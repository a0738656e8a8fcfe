// How many of the library's threads a piece of work gets: none beyond one
// per `per_thread` items, so that small calls (and processes that run many
// of them side by side) do not pay for parallel regions they cannot fill,
// and by default none beyond the CPUs other work leaves free.
#ifndef VORRASK_RFM_THREAD_SHARE_H
#define VORRASK_RFM_THREAD_SHARE_H

#include <cstddef>

#include "vorrask/threads.hpp"

namespace vorrask::detail {

inline int threads_for(std::size_t items, std::size_t per_thread) {
    const std::size_t useful = items / per_thread;
    if (useful <= 1) return 1;
    const int n = vorrask::thread_count_now();
    return useful < static_cast<std::size_t>(n) ? static_cast<int>(useful) : n;
}

}  // namespace vorrask::detail

#endif

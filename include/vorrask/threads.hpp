// The number of threads the library's batch paths, conversions and block
// adjustments use. Results never depend on it.
#ifndef VORRASK_THREADS_HPP
#define VORRASK_THREADS_HPP

#include "vorrask.h"

namespace vorrask {

// n >= 1 sets the count; 0 restores the default: the environment variable
// VORRASK_THREADS where it holds a positive number, else the CPUs the
// process may run on (its affinity mask: taskset, a cgroup cpuset or a batch
// scheduler's share of the machine), read at every call.
VORRASK_API void set_thread_count(int n);
VORRASK_API int thread_count();

}  // namespace vorrask

#endif

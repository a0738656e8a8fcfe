// The number of threads the library's batch paths, conversions and block
// adjustments use. Results never depend on it.
#ifndef VORRASK_THREADS_HPP
#define VORRASK_THREADS_HPP

#include "vorrask.h"

namespace vorrask {

// The largest count the command and the Python module take.
constexpr int kMaxThreadCount = 1024;

// n >= 1 sets the count; 0 restores the default: the environment variable
// VORRASK_THREADS where it holds a positive number, else the CPUs the
// process may run on (its affinity mask: taskset, a cgroup cpuset or a batch
// scheduler's share of the machine), read at every call.
VORRASK_API void set_thread_count(int n);
VORRASK_API int thread_count();

// The count a piece of work takes now, as the library's threaded paths do:
// thread_count() where it was set (by call or VORRASK_THREADS); else the
// default less the CPUs that the system's other runnable threads keep busy
// at the moment (read from the kernel at most ten times a second), at least
// one. On a machine other work keeps busy, a team larger than the free CPUs
// waits at every barrier for members the scheduler has put aside, and
// becomes slower than one thread.
VORRASK_API int thread_count_now();

// Waiting threads: the OpenMP runtime takes its wait policy from the
// environment when it starts. The command and the Python module make
// waiting threads sleep (OMP_WAIT_POLICY=passive) unless the user set
// OMP_WAIT_POLICY or GOMP_SPINCOUNT; a program of its own that shares its
// machine does best to start with OMP_WAIT_POLICY=passive too.

}  // namespace vorrask

#endif

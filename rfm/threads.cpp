// The library's thread count. Threads come from OpenMP (g++'s -fopenmp): a
// standard facility the compiler brings, with no further dependency, whose
// static schedules and per-thread regions are all the batch paths and the
// block adjustment need. Results never depend on the count, as each path
// splits its work so that every sum keeps one order.
#include "vorrask/threads.hpp"

#include <omp.h>
#include <sched.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>


namespace {

std::atomic<int> g_thread_count{0};  // 0: the default

// VORRASK_THREADS when it holds a positive number, else 0.
int environment_count() {
    const char* text = std::getenv("VORRASK_THREADS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1 || n > INT_MAX) return 0;
    return static_cast<int>(n);
}

// The CPUs this process may run on now (its affinity mask, as taskset,
// cgroup cpusets and batch schedulers set it), else the runtime's count of
// processors. Read at every call: the mask may change while the process runs.
int usable_cpus() {
    constexpr int kMostCpus = 1 << 14;
    for (int cpus = CPU_SETSIZE; cpus <= kMostCpus; cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count >= 1 ? count : 1;
        if (errno != EINVAL) break;  // EINVAL: a larger mask is needed
    }
    const int procs = omp_get_num_procs();
    return procs >= 1 ? procs : 1;
}

// Threads of the whole system ready to run now (the kernel's count in
// /proc/loadavg, the caller's among them), read at most every
// kRunnableRefreshMs; -1 where it cannot be read.
constexpr long kRunnableRefreshMs = 100;
std::atomic<long> g_runnable_read_ms{-kRunnableRefreshMs};
std::atomic<int> g_runnable{-1};

int runnable_threads() {
    const long now = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
    if (now - g_runnable_read_ms.load(std::memory_order_relaxed) < kRunnableRefreshMs)
        return g_runnable.load(std::memory_order_relaxed);
    int runnable = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double l1, l5, l15;
        int running = 0, total = 0;
        if (std::fscanf(f, "%lf %lf %lf %d/%d", &l1, &l5, &l15, &running, &total) == 5)
            runnable = running;
        std::fclose(f);
    }
    g_runnable.store(runnable, std::memory_order_relaxed);
    g_runnable_read_ms.store(now, std::memory_order_relaxed);
    return runnable;
}

}  // namespace

namespace vorrask {

int thread_count_now() {
    const int n = g_thread_count.load(std::memory_order_relaxed);
    if (n >= 1) return n;
    const int e = environment_count();
    if (e >= 1) return e;
    const int usable = usable_cpus();
    const int runnable = runnable_threads();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (runnable < 1 || online < 1) return usable;
    // The CPUs the others leave: the caller is one of the runnable threads.
    const long free = online - (runnable - 1);
    return free >= usable ? usable : free >= 1 ? static_cast<int>(free) : 1;
}

}  // namespace vorrask

namespace vorrask {

void set_thread_count(int n) { g_thread_count.store(n >= 1 ? n : 0, std::memory_order_relaxed); }

int thread_count() {
    const int n = g_thread_count.load(std::memory_order_relaxed);
    if (n >= 1) return n;
    const int e = environment_count();
    if (e >= 1) return e;
    return usable_cpus();
}

}  // namespace vorrask

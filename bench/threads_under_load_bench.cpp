// The affine block adjustment of 30 images and 20,000 points beside a
// background load of half the machine's cores (busy processes started for
// the benchmark and stopped after it), at 1 thread, 8 threads and the
// library's default count (argument 0). Each iteration runs the block with
// one thread and then with the argument's count under the same load, so
// that x_vs_1_thread compares the two in the same conditions; above 1 the
// count is faster than one thread. Run it as the library is run: the
// benchmarks take the command's wait policy (passive unless OMP_WAIT_POLICY
// or GOMP_SPINCOUNT is set), so
//
//   vorrask_bench --benchmark_filter=BesideLoad
//   OMP_WAIT_POLICY=active vorrask_bench --benchmark_filter=BesideLoad
//
// compare passive waiting with spinning.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/point_record.hpp"
#include "vorrask/threads.hpp"

namespace {

// Busy processes, one a CPU, for as long as the object lives.
class BackgroundLoad {
public:
    explicit BackgroundLoad(int processes) {
        const pid_t parent = getpid();
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
                if (getppid() != parent) _exit(0);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~BackgroundLoad() {
        for (pid_t pid : children_) kill(pid, SIGKILL);
        for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    }
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;
    int size() const { return static_cast<int>(children_.size()); }

private:
    std::vector<pid_t> children_;
};

void BM_AdjustmentBesideLoad(benchmark::State& state) {
    fixtures::BlockOptions o;
    o.images = 30;
    o.points = 20000;
    o.min_images_per_point = 6;
    o.max_images_per_point = 8;
    o.control_every = 15;
    o.correction = fixtures::TrueCorrection::affine;
    o.noise_px = 0.3;
    const fixtures::Block block = fixtures::make_block(o);
    const int threads = static_cast<int>(state.range(0));  // 0: the default

    vorrask::set_thread_count(0);
    const int cores = vorrask::thread_count();
    const BackgroundLoad load(cores / 2);
    CLASS_RFM rfm;
    double t_one = 0.0, t_many = 0.0, sigma0 = 0.0;
    std::vector<_rpc_2> rpc;
    std::vector<POINT_STRUCT> points;
    long round = 0;
    for (auto _ : state) {
        // One thread first in even rounds, last in odd ones: neither count
        // always runs in the other's wake.
        for (int pass = 0; pass < 2; ++pass) {
            const bool one = (pass == 0) == (round % 2 == 0);
            state.PauseTiming();
            rpc = block.rpc;
            points = block.points;
            vorrask::set_thread_count(one ? 1 : threads);
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            rfm.BlockAdjustmentRMF_Affine(o.images, rpc.data(), o.points, points.data(), &sigma0);
            (one ? t_one : t_many) +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        ++round;
    }
    // The count the last call took (the default: what the load left free).
    state.counters["threads"] = threads ? threads : vorrask::thread_count_now();
    vorrask::set_thread_count(0);
    const double n = static_cast<double>(state.iterations());
    state.counters["one_thread_s"] = t_one / n;
    state.counters["wall_s"] = t_many / n;
    state.counters["x_vs_1_thread"] = t_one / t_many;
    state.counters["load_processes"] = load.size();
    state.counters["sigma0"] = sigma0;
}

}  // namespace

BENCHMARK(BM_AdjustmentBesideLoad)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

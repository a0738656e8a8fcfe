// Both block adjustments on synthetic blocks of (images, points, images per
// point, noise): seconds per call with the library's default thread count
// (VORRASK_THREADS where set), the library's peak scratch memory during the
// call (heap taken beyond what was held before it), and the process's peak
// resident size (which includes the caller's point records, 2352 bytes
// each); then the thread scaling of the large affine block.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/point_record.hpp"
#include "vorrask/threads.hpp"

// Every heap allocation of the program is counted, to see the scratch
// memory an adjustment takes.
namespace {
std::atomic<std::size_t> g_heap_now{0};
std::atomic<std::size_t> g_heap_peak{0};

void* counted(std::size_t size) noexcept {
    void* p = std::malloc(size ? size : 1);
    if (p) {
        const std::size_t now = g_heap_now += malloc_usable_size(p);
        std::size_t peak = g_heap_peak.load();
        while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

// The replaced operators below pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void uncounted(void* p) noexcept {
    if (!p) return;
    g_heap_now -= malloc_usable_size(p);
    std::free(p);
}
#pragma GCC diagnostic pop
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

// Over-aligned types (the model lanes) come through the aligned forms.
namespace {
void* counted_aligned(std::size_t size, std::align_val_t align) noexcept {
    const std::size_t a = static_cast<std::size_t>(align);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (p) {
        const std::size_t now = g_heap_now += malloc_usable_size(p);
        std::size_t peak = g_heap_peak.load();
        while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
}  // namespace

void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = counted_aligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = counted_aligned(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_aligned(n, a);
}
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }

namespace {

enum Kind { kShift = 0, kAffine = 1 };

double peak_rss_mb() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// Args: images, points, fewest and most images per point, one control
// point in `control_every`, noise in thousandths of a pixel.
fixtures::BlockOptions block_options(const benchmark::State& state, Kind kind) {
    fixtures::BlockOptions o;
    o.images = static_cast<int>(state.range(0));
    o.points = static_cast<int>(state.range(1));
    o.min_images_per_point = static_cast<int>(state.range(2));
    o.max_images_per_point = static_cast<int>(state.range(3));
    o.control_every = static_cast<int>(state.range(4));
    o.correction = kind == kShift ? fixtures::TrueCorrection::shift : fixtures::TrueCorrection::affine;
    o.noise_px = static_cast<double>(state.range(5)) / 1000.0;
    return o;
}

// The library's default thread count (VORRASK_THREADS where set).
void BM_Adjustment(benchmark::State& state, Kind kind) {
    const fixtures::BlockOptions o = block_options(state, kind);
    fixtures::Block b = fixtures::make_block(o);

    // What a call changes in the points, to start every call alike.
    struct Start {
        double lat, lon, h, sigma_lat, sigma_lon, sigma_h;
    };
    std::vector<Start> start;
    start.reserve(b.points.size());
    for (const POINT_STRUCT& p : b.points)
        start.push_back({p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h});

    CLASS_RFM rfm;
    double sigma0 = 0.0;
    std::size_t scratch = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            POINT_STRUCT& p = b.points[k];
            const Start& s = start[k];
            p.lat = s.lat, p.lon = s.lon, p.h = s.h;
            p.sigma_lat = s.sigma_lat, p.sigma_lon = s.sigma_lon, p.sigma_h = s.sigma_h;
        }
        const std::size_t base = g_heap_now.load();
        g_heap_peak = base;
        state.ResumeTiming();

        const int ok = kind == kShift
                           ? rfm.BlockAdjustmentRMF_Shift(o.images, b.rpc.data(), o.points, b.points.data(), &sigma0)
                           : rfm.BlockAdjustmentRMF_Affine(o.images, b.rpc.data(), o.points, b.points.data(), &sigma0);
        benchmark::DoNotOptimize(ok);

        state.PauseTiming();
        scratch = std::max(scratch, g_heap_peak.load() - base);
        state.ResumeTiming();
    }
    std::size_t pairs = 0;
    for (const POINT_STRUCT& p : b.points)
        for (int j = 0; j < o.images; ++j) pairs += vorrask::is_measured(p, j);
    state.counters["measurements"] = static_cast<double>(pairs);
    state.counters["sigma0"] = sigma0;
    state.counters["scratch_MB"] = scratch / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

void blocks(benchmark::internal::Benchmark* b) {
    b->ArgNames({"images", "points", "min", "max", "ctl", "noise_mpx"});
    b->Args({3, 300, 2, 3, 10, 500});
    b->Args({30, 20000, 7, 9, 15, 500});
    b->Args({64, 25000, 3, 5, 20, 500});
    b->Args({64, 50000, 3, 5, 20, 500});
    b->Args({64, 100000, 3, 5, 20, 500});
    // Shaped like real blocks: about 7 views per point, 0.3 px noise.
    b->Args({30, 20000, 6, 8, 15, 300});
    b->Args({64, 100000, 6, 8, 20, 300});
    b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

// Thread scaling of the affine adjustment: each iteration runs the block
// with one thread and with the argument's count; the counters give the
// wall time of the latter and the speed-up in the same run.
void BM_AdjustmentThreads(benchmark::State& state) {
    const fixtures::BlockOptions o = block_options(state, kAffine);
    const int threads = static_cast<int>(state.range(6));
    const fixtures::Block block = fixtures::make_block(o);
    CLASS_RFM rfm;
    double t_one = 0.0, t_many = 0.0, sigma0 = 0.0;
    std::vector<_rpc_2> rpc;
    std::vector<POINT_STRUCT> points;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            state.PauseTiming();
            rpc = block.rpc;
            points = block.points;
            vorrask::set_thread_count(pass == 0 ? 1 : threads);
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            rfm.BlockAdjustmentRMF_Affine(o.images, rpc.data(), o.points, points.data(), &sigma0);
            (pass == 0 ? t_one : t_many) +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    vorrask::set_thread_count(0);
    state.counters["wall_s"] = t_many / static_cast<double>(state.iterations());
    state.counters["x_vs_1_thread"] = t_one / t_many;
    state.counters["sigma0"] = sigma0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Adjustment, Shift, kShift)->Apply(blocks);
BENCHMARK_CAPTURE(BM_Adjustment, Affine, kAffine)->Apply(blocks);
BENCHMARK(BM_AdjustmentThreads)
    ->ArgNames({"images", "points", "min", "max", "ctl", "noise_mpx", "threads"})
    ->Args({64, 100000, 6, 8, 20, 300, 1})
    ->Args({64, 100000, 6, 8, 20, 300, 2})
    ->Args({64, 100000, 6, 8, 20, 300, 4})
    ->Args({64, 100000, 6, 8, 20, 300, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Batch projection and localisation beside the scalar calls and GDAL's RPC
// transformer, in one benchmark each so that the ratios come from the same
// run: every iteration times each path on the same points, and the counters
// give nanoseconds per point and the ratios (peer time / batch time). One
// thread unless the argument says otherwise; the batch paths take no heap
// memory. GDAL is optional: without it its columns are absent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "rfm/vorrask.h"
#include "vorrask/batch.hpp"
#include "vorrask/threads.hpp"
#include "simulator/random.h"
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include <gdal.h>
#include <gdal_alg.h>

#include "fixtures/gdal_rpc_info.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// 262144 points. The localisation benchmark takes the first quarter of them (65536), and the
// threaded projection runs through them four times (1048576).
constexpr std::size_t kPoints = 1 << 18;

// Parallel arrays: index i is the same point in all five, and sample and line are what the scalar
// projection gives for its lon, lat and h. The benchmarks can therefore feed either side to a path
// and know the other.
struct Points {
    _rpc_2 rpc;
    std::vector<double> lon, lat, h, sample, line;
};

// Random ground points over the footprint and the height range of a
// realistic record (no correction, as GDAL's model has none), and their
// image points.
const Points& points() {
    // Built on the first call and shared, const, by the benchmarks here. They call it before their
    // timing loops, so the cost of making the points stays out of the results.
    static const Points p = [] {
        Points p;
        p.rpc = fixtures::forward_view();
        // A fixed seed, so that runs can be compared. The draws go lon, lat, h for each point;
        // another order would give other points.
        vorrask_sim::Random rng(5);
        // A normalised coordinate: offset + scale * u covers offset - scale to offset + scale, the
        // range the record's model is scaled to.
        auto u = [](vorrask_sim::Random& r) { return r.uniform(-1.0, 1.0); };
        CLASS_RFM rfm;
        for (std::size_t i = 0; i < kPoints; ++i) {
            p.lon.push_back(p.rpc.LONG_OFF + p.rpc.LONG_SCALE * u(rng));
            p.lat.push_back(p.rpc.LAT_OFF + p.rpc.LAT_SCALE * u(rng));
            p.h.push_back(p.rpc.HEIGHT_OFF + p.rpc.HEIGHT_SCALE * u(rng));
            double s, l;
            rfm.BackProjectionRMF(p.rpc, &s, &l, p.lon.back(), p.lat.back(), p.h.back());
            p.sample.push_back(s);
            p.line.push_back(l);
        }
        return p;
    }();
    return p;
}

#if VORRASK_HAVE_GDAL
// GDAL's transformer with the pixel error threshold given (0: its default).
struct GdalTransformer {
    void* t = nullptr;
    explicit GdalTransformer(const _rpc_2& r, double threshold) {
        const GDALRPCInfoV2 g = fixtures::gdal_rpc_info(r);
        // FALSE keeps GDAL's usual sense, in which forward is image to ground. The calls below
        // therefore pass TRUE for projection and FALSE for localisation.
        t = GDALCreateRPCTransformerV2(&g, FALSE, threshold, nullptr);
    }
    // The object owns the transformer. The handle is null where GDAL could not make one, and then
    // there is nothing to destroy.
    ~GdalTransformer() {
        if (t) GDALDestroyRPCTransformer(t);
    }
};
#endif

// Per point, in nanoseconds.
double per_point_ns(double seconds, std::size_t n, benchmark::IterationCount iterations) {
    // For example, 0.5 s over 10 iterations of 262144 points is 5e8 / 2621440, about 191 ns per
    // point. Both counts become doubles before the product, which keeps signed and unsigned
    // integers from mixing.
    return seconds * 1e9 / (static_cast<double>(n) * static_cast<double>(iterations));
}

// Each iteration times the batch call, the scalar loop and, where built, GDAL one after the other
// on the same points. Each path has its own time sum, so the benchmark's own time per iteration is
// that of all of them together.
void BM_ProjectionVsPeers(benchmark::State& state) {
    // The peers run on the calling thread, so the batch call is held to one as well. The setting
    // outlives this function and has to be undone at its end.
    vorrask::set_thread_count(1);
    const Points& p = points();
    const std::size_t n = kPoints;
    std::vector<double> s(n), l(n);
    CLASS_RFM rfm;
#if VORRASK_HAVE_GDAL
    GdalTransformer gdal(p.rpc, 0.0);
    std::vector<double> x(n), y(n), z(n);
    std::vector<int> ok(n);
    double t_gdal = 0.0, gdal_error = 0.0;
#endif
    double t_batch = 0.0, t_scalar = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        vorrask::project(p.rpc, n, p.lon.data(), p.lat.data(), p.h.data(), s.data(), l.data());
        // Makes the results count as used, so the compiler cannot drop the work. It stands before
        // the clock is read, as in the other timed stretches.
        benchmark::DoNotOptimize(s.data());
        t_batch += seconds_since(t0);

        // The scalar loop writes over the batch results in s and l, so the GDAL comparison further
        // down is against the scalar values.
        t0 = Clock::now();
        for (std::size_t i = 0; i < n; ++i)
            rfm.BackProjectionRMF(p.rpc, &s[i], &l[i], p.lon[i], p.lat[i], p.h[i]);
        benchmark::DoNotOptimize(s.data());
        t_scalar += seconds_since(t0);
#if VORRASK_HAVE_GDAL
        // GDALRPCTransform works in place, so its input has to be copied afresh in every
        // iteration. The copy comes before the clock starts and is not charged to GDAL.
        x = p.lon, y = p.lat, z = p.h;
        t0 = Clock::now();
        GDALRPCTransform(gdal.t, TRUE, static_cast<int>(n), x.data(), y.data(), z.data(), ok.data());
        benchmark::DoNotOptimize(x.data());
        t_gdal += seconds_since(t0);
        // GDAL counts pixels from the corner of the first one, half a pixel
        // before the model's origin.
        for (std::size_t i = 0; i < n; i += 997)
            gdal_error = std::fmax(gdal_error, std::fabs(x[i] - 0.5 - s[i]));
#endif
    }
    const auto it = state.iterations();
    state.counters["batch_ns"] = per_point_ns(t_batch, n, it);
    state.counters["BackProjectionRMF_ns"] = per_point_ns(t_scalar, n, it);
    // Above 1 where the batch call is faster: 20 ns against 5 ns gives 4.
    state.counters["x_vs_scalar"] = t_scalar / t_batch;
#if VORRASK_HAVE_GDAL
    state.counters["gdal_ns"] = per_point_ns(t_gdal, n, it);
    state.counters["x_vs_gdal"] = t_gdal / t_batch;
    // The largest difference in sample, in pixels, over every 997th point (263 of them); lines do
    // not enter it.
    state.counters["gdal_px_diff"] = gdal_error;
#endif
    vorrask::set_thread_count(0);
}
BENCHMARK(BM_ProjectionVsPeers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The inverse of the projection benchmark: image points and known heights go in, longitudes and
// latitudes come out. GDAL solves this direction by iteration, so its time depends on the pixel
// error threshold, and two thresholds are timed.
void BM_LocalisationVsPeers(benchmark::State& state) {
    vorrask::set_thread_count(1);
    const Points& p = points();
    const std::size_t n = kPoints / 4;
    std::vector<double> lon(n), lat(n);
    CLASS_RFM rfm;
#if VORRASK_HAVE_GDAL
    GdalTransformer gdal_default(p.rpc, 0.0), gdal_fine(p.rpc, 1e-6);
    std::vector<double> x(n), y(n), z(n);
    std::vector<int> ok(n);
    double t_default = 0.0, t_fine = 0.0, err_default = 0.0, err_fine = 0.0;
#endif
    double t_batch = 0.0, t_scalar = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        vorrask::locate(p.rpc, n, p.sample.data(), p.line.data(), p.h.data(), lon.data(), lat.data());
        benchmark::DoNotOptimize(lon.data());
        t_batch += seconds_since(t0);

        t0 = Clock::now();
        for (std::size_t i = 0; i < n; ++i)
            rfm.SingleRayIntersectionRMF(p.rpc, p.sample[i], p.line[i], &lon[i], &lat[i], p.h[i]);
        benchmark::DoNotOptimize(lon.data());
        t_scalar += seconds_since(t0);
#if VORRASK_HAVE_GDAL
        // Pass 0 uses GDAL's default threshold, pass 1 the fine one. Both share x, y and z, which
        // the previous transform has overwritten, so each pass fills them again before its clock
        // starts.
        for (int fine = 0; fine < 2; ++fine) {
            // The half pixel goes from the model's origin to GDAL's corner origin: sample 100.0
            // becomes 100.5.
            for (std::size_t i = 0; i < n; ++i) x[i] = p.sample[i] + 0.5, y[i] = p.line[i] + 0.5;
            // Only the first n heights, since p.h holds four times as many.
            z.assign(p.h.begin(), p.h.begin() + n);
            t0 = Clock::now();
            GDALRPCTransform(fine ? gdal_fine.t : gdal_default.t, FALSE, static_cast<int>(n),
                             x.data(), y.data(), z.data(), ok.data());
            benchmark::DoNotOptimize(x.data());
            (fine ? t_fine : t_default) += seconds_since(t0);
            // Compared with the scalar loop's lon and lat, which have replaced the batch results
            // by now, at every 97th point.
            double& err = fine ? err_fine : err_default;
            for (std::size_t i = 0; i < n; i += 97)
                err = std::fmax(err, std::fmax(std::fabs(x[i] - lon[i]), std::fabs(y[i] - lat[i])));
        }
#endif
    }
    const auto it = state.iterations();
    state.counters["batch_ns"] = per_point_ns(t_batch, n, it);
    state.counters["SingleRay_ns"] = per_point_ns(t_scalar, n, it);
    state.counters["x_vs_scalar"] = t_scalar / t_batch;
#if VORRASK_HAVE_GDAL
    state.counters["gdal_default_ns"] = per_point_ns(t_default, n, it);
    state.counters["gdal_1e-6_ns"] = per_point_ns(t_fine, n, it);
    state.counters["x_vs_gdal_default"] = t_default / t_batch;
    state.counters["x_vs_gdal_1e-6"] = t_fine / t_batch;
    // In degrees, the larger of the longitude and latitude differences; 1e-6 degrees of latitude
    // is about 0.11 m on the ground.
    state.counters["gdal_default_deg_diff"] = err_default;
    state.counters["gdal_1e-6_deg_diff"] = err_fine;
#endif
    vorrask::set_thread_count(0);
}
BENCHMARK(BM_LocalisationVsPeers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Thread scaling: wall time per point for 1, 2, 4 and 8 threads (the
// argument), and the speed-up over one thread in the same run.
void BM_BatchThreads(benchmark::State& state, bool localisation) {
    const Points& p = points();
    const std::size_t n = localisation ? kPoints : 4 * kPoints;
    // The names fit projection. For localisation lon and lat hold samples and lines, and a and b
    // receive longitudes and latitudes.
    std::vector<double> lon(n), lat(n), h(n), a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Wraps round where n exceeds the shared set: point 262144 is point 0 again.
        const std::size_t k = i % kPoints;
        lon[i] = localisation ? p.sample[k] : p.lon[k];
        lat[i] = localisation ? p.line[k] : p.lat[k];
        h[i] = p.h[k];
    }
    auto run = [&] {
        if (localisation)
            vorrask::locate(p.rpc, n, lon.data(), lat.data(), h.data(), a.data(), b.data());
        else
            vorrask::project(p.rpc, n, lon.data(), lat.data(), h.data(), a.data(), b.data());
        benchmark::DoNotOptimize(a.data());
    };
    const int threads = static_cast<int>(state.range(0));
    double t_one = 0.0, t_many = 0.0;
    // Every iteration runs the one-thread baseline and then the argument's count, so the
    // benchmark's own time covers both. The counters separate them: ns_per_point comes from the
    // second run alone.
    for (auto _ : state) {
        vorrask::set_thread_count(1);
        auto t0 = Clock::now();
        run();
        t_one += seconds_since(t0);
        vorrask::set_thread_count(threads);
        t0 = Clock::now();
        run();
        t_many += seconds_since(t0);
    }
    vorrask::set_thread_count(0);
    state.counters["ns_per_point"] = per_point_ns(t_many, n, state.iterations());
    state.counters["x_vs_1_thread"] = t_one / t_many;
}
// Wall time decides the number of iterations, because the main thread's CPU time would miss the
// work done on other threads.
BENCHMARK_CAPTURE(BM_BatchThreads, Projection, false)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchThreads, Localisation, true)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

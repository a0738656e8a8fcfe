// The sparse block adjustment on grid blocks of 1024 and 4096 images beside
// Ceres 2.1's SPARSE_SCHUR (CHOLMOD) on the same rows, weights and start, in
// one run. Each solver runs in a child process of its own, so that its peak
// memory is its own (the peak resident size over the block's). Counters:
// seconds, peak MB, iterations, and the largest difference between the
// corrections in pixels (a linear term at the image's far edge) of the
// engine and of Ceres, stopped at ftol 1e-12 (the timed run) and run to full
// convergence.
// A second benchmark times the engine on 1 and 8 threads; a third adjusts a
// block without control on priors and a DEM-like height prior and counts its
// iterations and the corrections outside 3 posterior sigmas of the truth; a
// fourth flags gross errors in 2 % of the measurements.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fixtures/sparse_blocks.h"
#include "vorrask/sparse_adjustment.hpp"
#if defined(VORRASK_BENCH_CERES)
#include "ceres_costs.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Linux gives ru_maxrss in kilobytes, hence the division. It is a high-water mark that never
// falls, so the difference of two calls shows only growth beyond the earlier peak.
double peak_mb() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// What a solver's child process sends back. The vector keeps its data on the heap, so in_child
// writes the fields one by one in a fixed order, and the reader must follow the same order.
struct Run {
    double seconds = 0, peak_mb = 0;
    int iterations = 0;
    std::vector<std::array<double, 6>> correction;
};

// Runs `solve` in a child process and brings back its figures and corrections.
template <class Solve>
Run in_child(const Solve& solve, std::size_t images) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child only writes; fd[1] now belongs to the stream opened on it below.
        close(fd[0]);
        Run r = solve();
        FILE* out = fdopen(fd[1], "wb");
        std::fwrite(&r.seconds, sizeof(double), 1, out);
        std::fwrite(&r.peak_mb, sizeof(double), 1, out);
        std::fwrite(&r.iterations, sizeof(int), 1, out);
        std::fwrite(r.correction.data(), sizeof(r.correction[0]), r.correction.size(), out);
        // Closing flushes the stream's buffer into the pipe; _exit would drop whatever was still
        // buffered.
        std::fclose(out);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise run or print a second time.
        _exit(0);
    }
    // The parent must drop its own write end, or fread would never see end of file if the child
    // died before sending everything.
    close(fd[1]);
    Run r;
    // Sized before the read, since the corrections arrive as raw bytes without a count. `images`
    // must equal the number the solver returns; a shorter list makes the last fread fall short and
    // the run count as failed.
    r.correction.resize(images);
    FILE* in = fdopen(fd[0], "rb");
    bool ok = std::fread(&r.seconds, sizeof(double), 1, in) == 1 && std::fread(&r.peak_mb, sizeof(double), 1, in) == 1 &&
              std::fread(&r.iterations, sizeof(int), 1, in) == 1 &&
              std::fread(r.correction.data(), sizeof(r.correction[0]), images, in) == images;
    std::fclose(in);
    int status = 0;
    // Waiting comes after reading. The corrections of 4096 images take 4096 * 48 = 196,608 bytes,
    // more than a pipe holds by default on Linux, so a child nobody reads from would block and
    // never exit.
    waitpid(pid, &status, 0);
    // Negative seconds mark a run whose figures did not arrive complete.
    if (!ok) r.seconds = -1;
    return r;
}

// Settings shared by all the benchmarks here; the priors and gross error ones change fields of the
// returned copy.
fixtures::GridOptions grid(int images, int per_image) {
    fixtures::GridOptions g;
    g.images = images;
    g.measurements_per_image = per_image;
    g.control_every = 40;
    g.noise_px = 0.3;
    return g;
}

Run run_vorrask(const fixtures::GridOptions& g, int threads) {
    const fixtures::SparseBlockData block = fixtures::grid_block(g);
    // Taken once the block exists, so that peak_mb below counts what the solver adds and not the
    // input.
    const double base = peak_mb();
    vorrask::SparseAdjustOptions o;
    o.threads = threads;
    const auto t0 = Clock::now();
    const vorrask::SparseAdjustResult r = vorrask::adjust_sparse(block.view(), o);
    Run out;
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.peak_mb = peak_mb() - base;
    out.iterations = r.iterations;
    out.correction = r.correction;
    return out;
}

#if defined(VORRASK_BENCH_CERES)
// Solves the same block with Ceres. Each image has six unknowns, the line terms at 0..2 and the
// sample terms at 3..5 with the constants at 0 and 3, and each point has three: lat, lon, h. The
// costs and the problem keep pointers into rpc, lanes, params and points, so these vectors must
// not be resized before Solve returns.
Run run_ceres(const fixtures::GridOptions& g, int threads, double function_tolerance) {
    const fixtures::SparseBlockData block = fixtures::grid_block(g);
    const std::size_t images = block.images.size(), np = block.points.size();
    std::vector<vorrask::detail::ModelLanes> lanes(images);
    std::vector<_rpc_2> rpc(images);
    for (std::size_t j = 0; j < images; ++j) {
        rpc[j] = block.images[j].rpc;
        vorrask::detail::prepare_lanes(rpc[j], &lanes[j]);
    }
    // The block, the models and their lanes are in place by now, so neither the memory baseline
    // nor the clock charges Ceres for them.
    const double base = peak_mb();
    const auto t0 = Clock::now();
    // The engine's start: the mean control misfit per image.
    std::vector<double> params(6 * images, 0.0), points(3 * np);
    std::vector<double> sl(images, 0.0), ss(images, 0.0);
    std::vector<int> n(images, 0);
    for (const vorrask::SparseMeasurement& m : block.measurements) {
        const vorrask::SparsePoint& p = block.points[m.point];
        // Only control points have known ground coordinates to project, so only they can show an
        // image's misfit at the start.
        if (p.kind != vorrask::PointKind::Control) continue;
        const auto mp = vorrask::detail::model_pixels_at(rpc[m.image], lanes[m.image], p.lat, p.lon, p.h);
        sl[m.image] += m.line - mp.at.line, ss[m.image] += m.sample - mp.at.samp, ++n[m.image];
    }
    // Line misfits of 1 and 2 pixels start the line constant at 1.5. Images without control keep
    // zeros, and the linear terms start at zero everywhere.
    for (std::size_t j = 0; j < images; ++j)
        if (n[j] > 0) params[6 * j] = sl[j] / n[j], params[6 * j + 3] = ss[j] / n[j];
    ceres::Problem problem;
    auto* ordering = new ceres::ParameterBlockOrdering;
    for (std::size_t k = 0; k < np; ++k) {
        const vorrask::SparsePoint& p = block.points[k];
        points[3 * k] = p.lat, points[3 * k + 1] = p.lon, points[3 * k + 2] = p.h;
        // Control points are unknowns too, tied to their given coordinates by this extra residual
        // with their sigmas. Other points are held by their measurements alone.
        if (p.kind == vorrask::PointKind::Control)
            problem.AddResidualBlock(new benchcosts::ControlCost(p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h),
                                     nullptr, &points[3 * k]);
    }
    for (const vorrask::SparseMeasurement& m : block.measurements)
        problem.AddResidualBlock(new benchcosts::MeasurementCost(&rpc[m.image], &lanes[m.image], m.sample, m.line),
                                 nullptr, &params[6 * m.image], &points[3 * m.point]);
    // Group 0 is eliminated first. No residual joins two points, so each point can be eliminated
    // on its own, which leaves a reduced system in the image corrections of group 1.
    for (std::size_t k = 0; k < np; ++k) ordering->AddElementToGroup(&points[3 * k], 0);
    for (std::size_t j = 0; j < images; ++j) ordering->AddElementToGroup(&params[6 * j], 1);
    const ceres::Solver::Options options = benchcosts::schur_options(ordering, threads, function_tolerance);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    Run out;
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.peak_mb = peak_mb() - base;
    // The summary's first entry is the evaluation of the start, so it is not counted as an
    // iteration.
    out.iterations = static_cast<int>(summary.iterations.size()) - 1;
    for (std::size_t j = 0; j < images; ++j) {
        std::array<double, 6> c;
        for (int i = 0; i < 6; ++i) c[i] = params[6 * j + i];
        out.correction.push_back(c);
    }
    return out;
}
#endif

double largest_difference_px(const std::vector<std::array<double, 6>>& a,
                             const std::vector<std::array<double, 6>>& b, const fixtures::GridOptions& g) {
    // realistic_rpc: offsets and scales of 5,000 pixels, so the far edge is 10,000.
    (void)g;
    double d = 0;
    // Constants (i = 0 and 3) are already in pixels; the other terms are scaled to the far edge,
    // so a difference of 1e-7 counts as 0.001 pixel. Only images present in both lists are
    // compared, and the result is 0 if either is empty.
    for (std::size_t j = 0; j < a.size() && j < b.size(); ++j)
        for (int i = 0; i < 6; ++i) d = std::fmax(d, std::fabs(a[j][i] - b[j][i]) * (i % 3 == 0 ? 1.0 : 10000.0));
    return d;
}

void BM_SparseAdjustmentVsCeres(benchmark::State& state) {
    const fixtures::GridOptions g = grid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool with_ceres = state.range(2) != 0;
    const int threads = 8;
    for (auto _ : state) {
        // Every solve gets a fresh child, because a peak reached by one solver would hide the
        // growth of the next in the same process.
        const Run v = in_child([&] { return run_vorrask(g, threads); }, static_cast<std::size_t>(g.images));
        state.counters["vorrask_s"] = v.seconds;
        state.counters["vorrask_MB"] = v.peak_mb;
        state.counters["vorrask_iterations"] = v.iterations;
#if defined(VORRASK_BENCH_CERES)
        if (with_ceres) {
            const Run c = in_child([&] { return run_ceres(g, threads, 1e-12); }, static_cast<std::size_t>(g.images));
            // The agreement with Ceres run to full convergence.
            const Run full = in_child([&] { return run_ceres(g, threads, 1e-16); }, static_cast<std::size_t>(g.images));
            state.counters["ceres_s"] = c.seconds;
            state.counters["ceres_MB"] = c.peak_mb;
            state.counters["ceres_iterations"] = c.iterations;
            // Both ratios are engine over Ceres, so below 1 the engine is faster or smaller.
            state.counters["time_ratio"] = v.seconds / c.seconds;
            state.counters["memory_ratio"] = v.peak_mb / c.peak_mb;
            state.counters["ceres_full_iterations"] = full.iterations;
            state.counters["max_px_diff_ftol_1e-12"] = largest_difference_px(v.correction, c.correction, g);
            state.counters["max_px_diff_full"] = largest_difference_px(v.correction, full.correction, g);
        }
#else
        (void)with_ceres;
#endif
    }
}
// One iteration each, as a pass runs whole adjustments. The benchmark's own wall time also
// includes building the blocks and the forks; the solver times are in the counters.
BENCHMARK(BM_SparseAdjustmentVsCeres)
    ->ArgNames({"images", "per_image", "ceres"})
    ->Args({1024, 2000, 1})
    ->Args({1024, 1000, 0})
    ->Args({4096, 1000, 0})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_SparseAdjustmentThreads(benchmark::State& state) {
    const fixtures::GridOptions g = grid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // Both runs build the block from the same options and differ only in the thread count; 8
        // would be a perfect speed-up.
        const Run one = in_child([&] { return run_vorrask(g, 1); }, static_cast<std::size_t>(g.images));
        const Run eight = in_child([&] { return run_vorrask(g, 8); }, static_cast<std::size_t>(g.images));
        state.counters["one_thread_s"] = one.seconds;
        state.counters["eight_threads_s"] = eight.seconds;
        state.counters["speed_up"] = one.seconds / eight.seconds;
    }
}
BENCHMARK(BM_SparseAdjustmentThreads)
    ->ArgNames({"images", "per_image"})
    ->Args({1024, 2000})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Runs in the benchmark's own process, since it reports no memory and needs the block's true
// corrections beside the result.
void BM_SparseAdjustmentOnPriors(benchmark::State& state) {
    fixtures::GridOptions g = grid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    g.control_every = 0;
    g.height_prior_sigma = 2.0;
    for (auto _ : state) {
        fixtures::SparseBlockData block = fixtures::grid_block(g);
        // The priors must be set before block.view() is handed to the solver.
        for (vorrask::SparseImage& im : block.images) im.prior_sigma = vorrask::default_prior_sigma(im.rpc, 10.0);
        vorrask::SparseAdjustOptions o;
        o.threads = 8;
        const auto t0 = Clock::now();
        const vorrask::SparseAdjustResult r = vorrask::adjust_sparse(block.view(), o);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        int outside = 0;
        double worst = 0;
        for (std::size_t j = 0; j < block.images.size(); ++j)
            for (int i = 0; i < 6; ++i) {
                // The error in units of its own posterior sigma: 0.6 off with a sigma of 0.15
                // gives 4 and counts as outside. With 1024 images there are 6144 terms, so
                // normally distributed errors would leave about 17 beyond 3 sigmas.
                const double z = std::fabs(r.correction[j][i] - block.true_correction[j][i]) / r.correction_sigma[j][i];
                outside += z > 3.0;
                worst = std::fmax(worst, z);
            }
        state.counters["seconds"] = seconds;
        state.counters["iterations"] = r.iterations;
        state.counters["outside_3_sigma"] = outside;
        state.counters["largest_z"] = worst;
    }
}
BENCHMARK(BM_SparseAdjustmentOnPriors)
    ->ArgNames({"images", "per_image"})
    ->Args({1024, 2000})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

namespace {

// Gross errors at scale: 2 % of the tie measurements off by 10 to 50 px.
void BM_SparseAdjustmentRobust(benchmark::State& state) {
    fixtures::GridOptions g = grid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    g.gross_fraction = 0.02;
    for (auto _ : state) {
        const fixtures::SparseBlockData block = fixtures::grid_block(g);
        vorrask::SparseAdjustOptions o;
        o.threads = 8;
        // Robust mode supplies the outlier flags counted below.
        o.robust = true;
        const auto t0 = Clock::now();
        const vorrask::SparseAdjustResult r = vorrask::adjust_sparse(block.view(), o);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double gross = 0, found = 0, false_flags = 0;
        // The flags and the truth are both indexed by measurement. Missed errors are gross -
        // found, while false_flags counts good measurements that were rejected.
        for (std::size_t q = 0; q < block.measurements.size(); ++q) {
            gross += block.gross[q];
            found += block.gross[q] && r.outlier[q];
            false_flags += !block.gross[q] && r.outlier[q];
        }
        state.counters["seconds"] = seconds;
        state.counters["iterations"] = r.iterations;
        state.counters["gross"] = gross;
        state.counters["found"] = found;
        state.counters["false_flags"] = false_flags;
        state.counters["sigma0"] = r.sigma0;
    }
}
BENCHMARK(BM_SparseAdjustmentRobust)
    ->ArgNames({"images", "per_image"})
    ->Args({1024, 2000})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

// The affine block adjustment beside Ceres 2.1's dense Schur solver on the
// same rows and weights, one thread each, in one run: per block the seconds
// of each, the ratio, Ceres' iterations, and the largest difference between
// the two solutions' predicted pixels over all tie-point measurements. Ceres
// gets the library's own rows (model, partials and correction from the
// model code) and the same start (mean control misfit per image, the
// records' coordinates). Built only where Ceres is installed.
#if defined(VORRASK_BENCH_CERES)

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <vector>

#include "adjustment/block_adjustment.h"
#include "ceres_costs.h"
#include "adjustment/correction_models.h"
#include "vorrask/point_record.hpp"
#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/threads.hpp"

namespace {

using vorrask::detail::AffineCorrection;
using vorrask::detail::ModelLanes;
using vorrask::detail::ModelPixels;
using benchcosts::ControlCost;
using benchcosts::MeasurementCost;

struct CeresResult {
    std::vector<double> params;  // 6 per image
    std::vector<double> points;  // 3 per point
    int iterations = 0;
};

CeresResult solve_with_ceres(const fixtures::Block& block, const std::vector<ModelLanes>& lanes) {
    const int images = static_cast<int>(block.rpc.size());
    const int np = static_cast<int>(block.points.size());
    CeresResult out;
    out.params.assign(6 * images, 0.0);
    out.points.resize(3 * np);
    CLASS_RFM rfm;
    // The library's start: the mean misfit of the control points per image.
    for (int j = 0; j < images; ++j) {
        double sl = 0.0, ss = 0.0;
        int n = 0;
        for (const POINT_STRUCT& p : block.points) {
            if (!vorrask::is_control(p) || !vorrask::is_measured(p, j)) continue;
            double s, l;
            rfm.BackProjectionRMF(block.rpc[j], &s, &l, p.lon, p.lat, p.h);
            sl += p.line[j] - l, ss += p.sample[j] - s, ++n;
        }
        if (n > 0) out.params[6 * j] = sl / n, out.params[6 * j + 3] = ss / n;
    }
    ceres::Problem::Options po;
    ceres::Problem problem(po);
    auto* ordering = new ceres::ParameterBlockOrdering;
    for (int k = 0; k < np; ++k) {
        const POINT_STRUCT& p = block.points[k];
        double* x = &out.points[3 * k];
        x[0] = p.lat, x[1] = p.lon, x[2] = p.h;
        for (int j = 0; j < images; ++j)
            if (vorrask::is_measured(p, j))
                problem.AddResidualBlock(new MeasurementCost(&block.rpc[j], &lanes[j], p.sample[j], p.line[j]),
                                         nullptr, &out.params[6 * j], x);
        if (vorrask::is_control(p)) problem.AddResidualBlock(new ControlCost(p), nullptr, x);
        if (problem.HasParameterBlock(x)) ordering->AddElementToGroup(x, 0);
    }
    for (int j = 0; j < images; ++j)
        if (problem.HasParameterBlock(&out.params[6 * j])) ordering->AddElementToGroup(&out.params[6 * j], 1);

    // Until it converges: the time to reach the same solution.
    const ceres::Solver::Options options = benchcosts::schur_options(ordering, 1, 1e-16, ceres::DENSE_SCHUR);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    out.iterations = static_cast<int>(summary.iterations.size()) - 1;
    if (std::getenv("VORRASK_BENCH_CERES_REPORT")) std::fprintf(stderr, "%s\n", summary.FullReport().c_str());
    return out;
}

void BM_AffineAdjustmentVsCeres(benchmark::State& state) {
    fixtures::BlockOptions o;
    o.images = static_cast<int>(state.range(0));
    o.points = static_cast<int>(state.range(1));
    o.min_images_per_point = static_cast<int>(state.range(2));
    o.max_images_per_point = static_cast<int>(state.range(3));
    o.control_every = static_cast<int>(state.range(4));
    o.noise_px = static_cast<double>(state.range(5)) / 1000.0;
    o.correction = fixtures::TrueCorrection::affine;
    const fixtures::Block block = fixtures::make_block(o);
    std::vector<ModelLanes> lanes(block.rpc.size());
    for (std::size_t j = 0; j < block.rpc.size(); ++j) vorrask::detail::prepare_lanes(block.rpc[j], &lanes[j]);

    using Clock = std::chrono::steady_clock;
    double t_vorrask = 0.0, t_ceres = 0.0, max_px = 0.0;
    int iterations = 0;
    CLASS_RFM rfm;
    for (auto _ : state) {
        std::vector<_rpc_2> rpc = block.rpc;
        std::vector<POINT_STRUCT> points = block.points;
        double sigma0 = 0.0;
        vorrask::set_thread_count(1);
        auto t0 = Clock::now();
        rfm.BlockAdjustmentRMF_Affine(o.images, rpc.data(), o.points, points.data(), &sigma0);
        t_vorrask += std::chrono::duration<double>(Clock::now() - t0).count();
        vorrask::set_thread_count(0);

        t0 = Clock::now();
        const CeresResult c = solve_with_ceres(block, lanes);
        t_ceres += std::chrono::duration<double>(Clock::now() - t0).count();
        iterations = c.iterations;

        // Predicted pixels of both solutions at every tie-point measurement.
        for (int k = 0; k < o.points; ++k) {
            const POINT_STRUCT& p = points[k];
            if (!vorrask::is_tie(p)) continue;
            for (int j = 0; j < o.images; ++j) {
                if (!vorrask::is_measured(p, j)) continue;
                _rpc_2 r = block.rpc[j];
                AffineCorrection::write(&c.params[6 * j], r);
                double s1, l1, s2, l2;
                rfm.BackProjectionRMF(rpc[j], &s1, &l1, p.lon, p.lat, p.h);
                rfm.BackProjectionRMF(r, &s2, &l2, c.points[3 * k + 1], c.points[3 * k], c.points[3 * k + 2]);
                max_px = std::fmax(max_px, std::fmax(std::fabs(s1 - s2), std::fabs(l1 - l2)));
            }
        }
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["vorrask_s"] = t_vorrask / it;
    state.counters["ceres_s"] = t_ceres / it;
    state.counters["x_vs_ceres"] = t_ceres / t_vorrask;
    state.counters["ceres_iterations"] = iterations;
    state.counters["max_px_diff"] = max_px;
}
BENCHMARK(BM_AffineAdjustmentVsCeres)
    ->ArgNames({"images", "points", "min", "max", "ctl", "noise_mpx"})
    ->Args({30, 20000, 7, 9, 15, 500})
    ->Args({64, 100000, 3, 5, 20, 500})
    ->Args({30, 20000, 6, 8, 15, 300})
    ->Args({64, 100000, 6, 8, 20, 300})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

#endif

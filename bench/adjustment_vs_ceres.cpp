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
#include "adjustment/correction_models.h"
#include "vorrask/point_record.hpp"
#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/threads.hpp"

namespace {

using vorrask::detail::AffineCorrection;
using vorrask::detail::ModelLanes;
using vorrask::detail::ModelPixels;

// Two residuals (computed minus measured line and sample) of one
// measurement, over the image's six parameters and the point's latitude,
// longitude and height.
class MeasurementCost : public ceres::SizedCostFunction<2, 6, 3> {
public:
    MeasurementCost(const _rpc_2* rpc, const ModelLanes* lanes, double sample, double line)
        : rpc_(rpc), lanes_(lanes), sample_(sample), line_(line) {}

    bool Evaluate(double const* const* p, double* residuals, double** jacobians) const override {
        const double* x = p[1];
        const ModelPixels mp = vorrask::detail::model_pixels_at(*rpc_, *lanes_, x[0], x[1], x[2]);
        const auto rows = AffineCorrection::rows(p[0], mp, sample_, line_);
        residuals[0] = -rows.v_line;
        residuals[1] = -rows.v_samp;
        if (jacobians && jacobians[0]) {
            double* j = jacobians[0];  // 2 x 6, row-major
            for (int c = 0; c < 12; ++c) j[c] = 0.0;
            for (int b = 0; b < 3; ++b) {
                j[b] = rows.basis[b];
                j[6 + 3 + b] = rows.basis[b];
            }
        }
        if (jacobians && jacobians[1]) {
            double* j = jacobians[1];  // 2 x 3
            for (int c = 0; c < 3; ++c) {
                j[c] = rows.point_line[c];
                j[3 + c] = rows.point_samp[c];
            }
        }
        return true;
    }

private:
    const _rpc_2* rpc_;
    const ModelLanes* lanes_;
    double sample_, line_;
};

// A control point's coordinates with the library's weights.
class ControlCost : public ceres::SizedCostFunction<3, 3> {
public:
    explicit ControlCost(const POINT_STRUCT& p) {
        using namespace vorrask::detail;
        record_[0] = p.lat, record_[1] = p.lon, record_[2] = p.h;
        root_w_[0] = kHorizontalWeightFactor / p.sigma_lat;
        root_w_[1] = kHorizontalWeightFactor / p.sigma_lon;
        root_w_[2] = kHeightWeightFactor / p.sigma_h;
    }

    bool Evaluate(double const* const* p, double* residuals, double** jacobians) const override {
        for (int c = 0; c < 3; ++c) residuals[c] = root_w_[c] * (p[0][c] - record_[c]);
        if (jacobians && jacobians[0])
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) jacobians[0][3 * r + c] = r == c ? root_w_[c] : 0.0;
        return true;
    }

private:
    double record_[3], root_w_[3];
};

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

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.linear_solver_ordering.reset(ordering);
    options.num_threads = 1;
    // Until it converges: the time to reach the same solution.
    options.max_num_iterations = 100;
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-16;
    options.logging_type = ceres::SILENT;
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

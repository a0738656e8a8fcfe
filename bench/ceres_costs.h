// The rows of the library's affine adjustment as Ceres cost functions, for
// the benchmarks that run the adjustments beside Ceres: the model, partials
// and correction come from the library's own code.
#ifndef VORRASK_BENCH_CERES_COSTS_H
#define VORRASK_BENCH_CERES_COSTS_H

#include <ceres/ceres.h>

#include "adjustment/block_adjustment.h"
#include "adjustment/correction_models.h"

namespace benchcosts {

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
    explicit ControlCost(const POINT_STRUCT& p) : ControlCost(p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h) {}
    ControlCost(double lat, double lon, double h, double sigma_lat, double sigma_lon, double sigma_h) {
        using namespace vorrask::detail;
        record_[0] = lat, record_[1] = lon, record_[2] = h;
        root_w_[0] = kHorizontalWeightFactor / sigma_lat;
        root_w_[1] = kHorizontalWeightFactor / sigma_lon;
        root_w_[2] = kHeightWeightFactor / sigma_h;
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

// Ceres' Schur solver on the points (group 0) and the images (group 1) of
// `ordering`, which it takes over, to ftol and no other tolerance.
inline ceres::Solver::Options schur_options(ceres::ParameterBlockOrdering* ordering, int threads, double ftol,
                                            ceres::LinearSolverType solver = ceres::SPARSE_SCHUR) {
    ceres::Solver::Options options;
    options.linear_solver_type = solver;
    if (solver == ceres::SPARSE_SCHUR) options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    options.linear_solver_ordering.reset(ordering);
    options.num_threads = threads;
    options.max_num_iterations = 100;
    options.function_tolerance = ftol;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-16;
    options.logging_type = ceres::SILENT;
    return options;
}

}  // namespace benchcosts

#endif

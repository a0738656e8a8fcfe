// The sparse block adjustment's one flow, shared by the files that define
// its steps: sparse_adjustment.cpp (the input, the start values, the
// stages), sparse_iteration.cpp (one Gauss-Newton step: rows, point parts,
// the reduced system, its solution) and sparse_posterior.cpp (the sigmas,
// the check points). The rows are the correction models' own
// (correction_models.h); every point is eliminated into the reduced image
// system of sparse_pattern.h, factored by sparse_cholesky.h.
//
// Threads: the rows and the point parts are formed per point, the reduced
// system per block row (each row's elements take their terms point by point
// in ascending order, whichever thread forms the row), the back
// substitution per point, and every sum over points runs in point order on
// one thread, so the results are the same bits for any thread count.
#ifndef VORRASK_ADJUSTMENT_SPARSE_ENGINE_H
#define VORRASK_ADJUSTMENT_SPARSE_ENGINE_H

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adjustment/correction_models.h"
#include "adjustment/reduced_cg.h"
#include "adjustment/sparse_cholesky.h"
#include "adjustment/sparse_pattern.h"
#include "vorrask/rpc_model.hpp"
#include "vorrask/sparse_adjustment.hpp"

namespace vorrask::detail {

// Metres per radian on the sphere the point changes are measured on.
constexpr double kEarthRadius = 6378137.0;
constexpr double kDegree = 3.14159265358979323846 / 180.0;

[[noreturn]] inline void fail_adjustment(const std::string& what) {
    throw Error("sparse block adjustment: " + what);
}

inline bool finite(double v) { return std::isfinite(v); }

enum class Stage { Plain, Huber, Cut };

// Relative residuals the conjugate gradients reach: each iteration's step
// (tight, so that the iterations reach their tolerances) and the columns of
// the inverse for the sigmas.
constexpr double kStepResidual = 1e-13;
constexpr double kInverseResidual = 1e-8;

// Adds the seconds since its start to a phase's total when it ends.
class PhaseTimer {
public:
    explicit PhaseTimer(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~PhaseTimer() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    double& total_;
    std::chrono::steady_clock::time_point start_;
};

template <class Correction>
class SparseAdjustment {
public:
    static constexpr int m = Correction::kParams;
    static constexpr int kBasis = Correction::kBasis;
    using Rows = MeasurementRows<kBasis>;

    SparseAdjustment(const SparseBlockView& block, const SparseAdjustOptions& options)
        : b_(block), o_(options) {}

    SparseAdjustResult run();

private:
    struct PointState {
        double q[9];   // N22, then its inverse
        double u2[3];  // U2, then the point's correction
        double est[3];
        double squares;  // this iteration's weighted squared misclosures
    };

    void check_input();
    void prepare();
    double iterate(Stage stage, bool first_of_stage, bool refactor, double* point_change);
    void factorise();
    void form_rows();
    void robust_weights(Stage stage, bool first_of_stage);
    std::size_t worst_to_leave_out(int k, std::size_t largest) const;
    void point_parts();
    void reduce_row(int f);
    void back_substitute(int k);
    void posterior(SparseAdjustResult& r);
    void intersect_check_points(SparseAdjustResult& r);
    double weight(std::size_t q) const { return weight_[q]; }

    const SparseBlockView& b_;
    const SparseAdjustOptions& o_;
    int threads_ = 1;
    int images_ = 0, points_ = 0;
    std::size_t measurements_ = 0;

    std::vector<_rpc_2> rpc_;  // the bare models
    std::vector<ModelLanes> lanes_;
    std::vector<double> params_;   // m per image
    std::vector<double> centre_;   // the delivered correction, m per image
    std::vector<int> image_free_;  // free index or -1
    std::vector<int> free_image_;  // image of each free index
    int free_count_ = 0;
    std::vector<std::size_t> point_first_;
    std::vector<std::int32_t> image_of_;
    std::vector<std::uint8_t> used_;  // points in the adjustment (not check points)
    std::vector<PointState> state_;
    std::unique_ptr<Rows[]> rows_;  // per measurement, written by form_rows before any read
    std::vector<double> weight_;   // caller's weight times the robust weight
    std::vector<std::uint8_t> outlier_;
    std::vector<double> vc_info_;  // per free image: Basis x Basis virtual control weights
    ReducedPattern pattern_;
    ImageMeasurements by_image_;
    SparseCholesky cholesky_;
    // Beyond the memory budget: conjugate gradients instead of the factor.
    bool use_cg_ = false;
    ReducedConjugateGradients cg_;
    long long cg_iterations_ = 0;
    SparsePhaseSeconds phase_;
    std::vector<double> u1_, x1_;
    double sigma0_ = 0;
    double fixed_rows_ = 0;  // rows that do not change: priors, control coordinates
    long long last_rows_ = 0;
    int last_used_points_ = 0;
    bool flags_changed_ = false;
    bool factored_ = false;        // a factor exists
    bool factor_current_ = false;  // it is the last iteration's system's
};

}  // namespace vorrask::detail

#endif

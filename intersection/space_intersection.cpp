#include "intersection/space_intersection.h"

#include <algorithm>
#include <cmath>

#include "intersection/passes.h"
#include "rfm/instruction_sets.h"
#include "rfm/linalg.h"
#include "rfm/message.h"
#include "rfm/model.h"

namespace vorrask::detail {

namespace {

constexpr int kUnknowns = 3;  // latitude, longitude, height
constexpr long long kEquationsPerImage = 2;
constexpr int kHeightDiagonal = kUnknowns * kUnknowns - 1;
// Images whose model lanes are formed once per call, on the stack; any
// further images form theirs at every evaluation (the same values).
constexpr int kPreparedImages = 8;

// Adds one unweighted equation a . (dlat, dlon, dh) = v to the 3 x 3 normal
// system and v^2 to the sum of squared residuals.
inline void add_equation(double* n, double* b, double* vv, const GroundPartials& a, double v) {
    const double row[kUnknowns] = {a.lat, a.lon, a.h};
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = 0; j < kUnknowns; ++j) n[i * kUnknowns + j] += row[i] * row[j];
        b[i] += row[i] * v;
    }
    *vv += v * v;
}

}  // namespace

HeightVerdict judge_height_precision(double q_hh, double vv, long long equations, double* sigma_h) {
    if (q_hh < 0 || std::isnan(q_hh)) return HeightVerdict::kNoSolution;
    if (vv < 0 || std::isnan(vv)) return HeightVerdict::kNoSolution;
    *sigma_h = std::sqrt(vv / (equations - kUnknowns)) * std::sqrt(q_hh);
    // NaN (0 * infinity: an undetermined height with exact residuals) fails
    // this test as well as a large value does.
    return std::fabs(*sigma_h) <= kMaxHeightSigma ? HeightVerdict::kAccepted
                                                  : HeightVerdict::kImprecise;
}

VORRASK_AVX_CLONES int space_intersection(int image_count, const _rpc_2* rpc, double* sample,
                                          double* line, double* lon, double* lat, double* h,
                                          double* sigma_h) {
    if (image_count < 2) {
        show_message(gbk::kIntersectionNeedsTwoImages);
        return 0;
    }
    // The caller's arrays hold the normalised observations from here on.
    for (int i = 0; i < image_count; ++i) {
        const Observation obs = normalised_observation(rpc[i], sample[i], line[i]);
        sample[i] = obs.samp_n;
        line[i] = obs.line_n;
    }

    ModelLanes lanes[kPreparedImages];
    const int prepared = std::min(image_count, kPreparedImages);
    for (int i = 0; i < prepared; ++i) prepare_lanes(rpc[i], &lanes[i]);

    Estimates<kUnknowns> x;
    x.at[0][0] = rpc[0].LAT_OFF;
    x.at[0][1] = rpc[0].LONG_OFF;
    x.at[0][2] = rpc[0].HEIGHT_OFF;
    // Normal matrix and squared residuals of every pass run; solving leaves
    // the matrix as it was.
    double normal[kIntersectionPasses][kUnknowns * kUnknowns];
    double squares[kIntersectionPasses];
    // The estimate a full run ends with, and its last pass (which starts
    // from the estimate before).
    int last = kIntersectionPasses;
    int last_pass = kIntersectionPasses - 1;
    for (int pass = 0; pass < kIntersectionPasses; ++pass) {
        const double* g = x.at[pass];
        double* n = normal[pass];
        for (int k = 0; k < kUnknowns * kUnknowns; ++k) n[k] = 0;
        double b[kUnknowns] = {};
        double vv = 0;
        for (int i = 0; i < image_count; ++i) {
            const Normalised at = normalise(rpc[i], g[0], g[1], g[2]);
            const ModelAt m = i < prepared ? model_at(lanes[i], at) : model_at(rpc[i], at);
            add_equation(n, b, &vv, m.dsamp, sample[i] - m.value.samp);
            add_equation(n, b, &vv, m.dline, line[i] - m.value.line);
        }
        squares[pass] = vv;
        solve_fixed<kUnknowns>(n, b);
        for (int u = 0; u < kUnknowns; ++u) x.at[pass + 1][u] = g[u] + b[u];
        const int j = x.earlier_visit(pass + 1);
        if (j >= 0) {
            last = repeated_estimate(j, pass + 1, kIntersectionPasses);
            last_pass = repeated_estimate(j, pass + 1, kIntersectionPasses - 1);
            break;
        }
    }
    double* n = normal[last_pass];
    invert_in_place(n, kUnknowns);
    double sigma = 0;
    const HeightVerdict verdict =
        judge_height_precision(n[kHeightDiagonal], squares[last_pass],
                               kEquationsPerImage * static_cast<long long>(image_count), &sigma);
    if (verdict == HeightVerdict::kNoSolution) return 0;
    if (sigma_h) *sigma_h = sigma;
    *lat = x.at[last][0];
    *lon = x.at[last][1];
    *h = x.at[last][2];
    return verdict == HeightVerdict::kAccepted ? 1 : 0;
}

}  // namespace vorrask::detail

int CLASS_RFM::SpaceIntersectionRMF(int image_count, _rpc_2* rpc, double* sample, double* line,
                                    double* lon, double* lat, double* h, double* sigma_h) {
    return vorrask::detail::space_intersection(image_count, rpc, sample, line, lon, lat, h, sigma_h);
}

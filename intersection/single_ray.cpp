#include "intersection/single_ray.h"

#include "intersection/passes.h"
#include "rfm/linalg.h"

namespace vorrask {

namespace {

constexpr int kPlanimetricUnknowns = 2;  // latitude, longitude

// Adds one unweighted equation a_lat * dlat + a_lon * dlon = v to a 2 x 2
// normal system (row-major n, right-hand side b).
inline void add_equation(double* n, double* b, double a_lat, double a_lon, double v) {
    n[0] += a_lat * a_lat;
    n[1] += a_lat * a_lon;
    n[2] += a_lon * a_lat;
    n[3] += a_lon * a_lon;
    b[0] += a_lat * v;
    b[1] += a_lon * v;
}

// The first-order part e0 + e1 L + e2 P + e3 H = 0 of Num - x Den = 0,
// written in degrees and metres with the height moved to the right.
void add_first_order(const _rpc_2& r, const double* num, const double* den, double x, double h,
                     double* n, double* b) {
    const double e0 = num[0] - x * den[0];
    const double e1 = num[1] - x * den[1];
    const double e2 = num[2] - x * den[2];
    const double e3 = num[3] - x * den[3];
    const double a_lat = e2 / r.LAT_SCALE;
    const double a_lon = e1 / r.LONG_SCALE;
    const double a_h = e3 / r.HEIGHT_SCALE;
    const double rhs = a_lat * r.LAT_OFF + a_lon * r.LONG_OFF - e0 - a_h * (h - r.HEIGHT_OFF);
    add_equation(n, b, a_lat, a_lon, rhs);
}

}  // namespace

LatLon single_ray_start(const _rpc_2& rpc, const Observation& obs, double h) {
    double n[kPlanimetricUnknowns * kPlanimetricUnknowns] = {};
    double b[kPlanimetricUnknowns] = {};
    add_first_order(rpc, rpc.LINE_NUM_COEFF, rpc.LINE_DEN_COEFF, obs.line_n, h, n, b);
    add_first_order(rpc, rpc.SAMP_NUM_COEFF, rpc.SAMP_DEN_COEFF, obs.samp_n, h, n, b);
    solve(n, b, kPlanimetricUnknowns);
    return {b[0], b[1]};
}

LatLon single_ray_intersection(const _rpc_2& rpc, double sample, double line, double h) {
    const Observation obs = normalised_observation(rpc, sample, line);
    LatLon x = single_ray_start(rpc, obs, h);
    for (int pass = 0; pass < kIntersectionPasses; ++pass) {
        const ModelAt m = model_at(rpc, x.lat, x.lon, h);
        double n[kPlanimetricUnknowns * kPlanimetricUnknowns] = {};
        double b[kPlanimetricUnknowns] = {};
        add_equation(n, b, m.dsamp.lat, m.dsamp.lon, obs.samp_n - m.value.samp);
        add_equation(n, b, m.dline.lat, m.dline.lon, obs.line_n - m.value.line);
        solve(n, b, kPlanimetricUnknowns);
        const LatLon next = {x.lat + b[0], x.lon + b[1]};
        const bool fixed = same_bits(next.lat, x.lat) && same_bits(next.lon, x.lon);
        x = next;
        if (fixed) break;
    }
    return x;
}

}  // namespace vorrask

int CLASS_RFM::SingleRayIntersectionRMF(const _rpc_2& rpc, double sample, double line,
                                        double* lon, double* lat, double h) {
    const vorrask::LatLon x = vorrask::single_ray_intersection(rpc, sample, line, h);
    *lon = x.lon;
    *lat = x.lat;
    return 1;
}

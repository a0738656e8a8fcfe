// Image to ground at given heights for many points of one record: the
// single-ray intersection for four points at a time, one per lane, each lane
// with the operations of SingleRayIntersectionRMF (so with its bits) and its
// own exit: a lane is done once its estimate returns to bits met before,
// and ends with the estimate the full run of passes would end with.
#include <cstdint>
#include <cstring>

#include "intersection/passes.h"
#include "intersection/single_ray.h"
#include "intersection/single_ray_steps.h"
#include "rfm/instruction_sets.h"
#include "rfm/lanes_io.h"
#include "rfm/linalg.h"
#include "rfm/model.h"
#include "rfm/batch_spans.h"

namespace vorrask::detail {

namespace {

using lanewise::Lanes4;
typedef std::int64_t Bits4 __attribute__((vector_size(4 * sizeof(std::int64_t))));

// The lanes (low four bits) in which both pairs of values have the same
// bits: bits rather than ==, as in the single-ray intersection itself.
inline unsigned same_lanes(const Lanes4& lat_a, const Lanes4& lon_a, const Lanes4& lat_b,
                           const Lanes4& lon_b) {
    const Bits4 m = (reinterpret_cast<const Bits4&>(lat_a) == reinterpret_cast<const Bits4&>(lat_b)) &
                    (reinterpret_cast<const Bits4&>(lon_a) == reinterpret_cast<const Bits4&>(lon_b));
    return (m[0] ? 1u : 0u) | (m[1] ? 2u : 0u) | (m[2] ? 4u : 0u) | (m[3] ? 8u : 0u);
}

// Four single-ray intersections; lanes at or beyond `count` are ignored.
__attribute__((always_inline)) inline void locate4(const _rpc_2& r, const PointLanes& pl,
                                                   const Lanes4& sample, const Lanes4& line,
                                                   const Lanes4& h, std::size_t count,
                                                   Lanes4* lon_out, Lanes4* lat_out) {
    constexpr int N = kPlanimetricUnknowns;
    Lanes4 samp_n, line_n;
    observation_lanes(r, sample, line, &samp_n, &line_n);

    Lanes4 at_lat[kIntersectionPasses + 1], at_lon[kIntersectionPasses + 1];
    {
        Lanes4 n[N * N] = {}, b[N] = {};
        add_first_order(r, r.LINE_NUM_COEFF, r.LINE_DEN_COEFF, line_n, h, n, b);
        add_first_order(r, r.SAMP_NUM_COEFF, r.SAMP_DEN_COEFF, samp_n, h, n, b);
        solve_fixed<N>(n, b);
        at_lat[0] = b[0];
        at_lon[0] = b[1];
    }

    int last[4] = {kIntersectionPasses, kIntersectionPasses, kIntersectionPasses,
                   kIntersectionPasses};
    const unsigned all = 0xFu;
    unsigned done = all & ~((1u << count) - 1u);  // lanes without a point
    for (int pass = 0; pass < kIntersectionPasses && done != all; ++pass) {
        const Lanes4 lat = at_lat[pass], lon = at_lon[pass];
        Lanes4 P, L, H;
        normalise_lanes(r, lat, lon, h, &P, &L, &H);
        PointsModelAt m;
        evaluate_model_points(pl, P, L, H, &m);
        Lanes4 n[N * N] = {}, b[N] = {};
        add_equation(n, b, m.samp_lat, m.samp_lon, samp_n - m.samp);
        add_equation(n, b, m.line_lat, m.line_lon, line_n - m.line);
        solve_fixed<N>(n, b);
        const int k = pass + 1;
        at_lat[k] = lat + b[0];
        at_lon[k] = lon + b[1];
        // Per lane, the earlier estimate with the same bits (at most one).
        for (int j = k - 1; j >= 0 && done != all; --j) {
            const unsigned same = same_lanes(at_lat[j], at_lon[j], at_lat[k], at_lon[k]) & ~done;
            if (!same) continue;
            for (int lane = 0; lane < 4; ++lane)
                if (same & (1u << lane)) last[lane] = repeated_estimate(j, k, kIntersectionPasses);
            done |= same;
        }
    }
    for (int lane = 0; lane < 4; ++lane) {
        (*lat_out)[lane] = at_lat[last[lane]][lane];
        (*lon_out)[lane] = at_lon[last[lane]][lane];
    }
    // A NaN on the way reaches the estimate and stays: finite results went
    // the scalar way throughout.
    if (unsigned redo = nan_lanes(*lat_out, *lon_out) & ((1u << count) - 1u)) {
        for (int k = 0; k < 4; ++k)
            if (redo & (1u << k)) {
                const LatLon x = single_ray_intersection(r, sample[k], line[k], h[k]);
                (*lat_out)[k] = x.lat;
                (*lon_out)[k] = x.lon;
            }
    }
}

}  // namespace

VORRASK_AVX_CLONES void locate_span(const _rpc_2& record, const PointLanes& pl, std::size_t n,
                                    const double* sample, const double* line, const double* h,
                                    double* lon, double* lat) {
    const _rpc_2 r = record;  // a local copy: the outputs cannot alias it
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t count = n - i < 4 ? n - i : 4;
        Lanes4 s, l, z, x, y;
        if (count == 4) {
            load_lanes(sample + i, &s);
            load_lanes(line + i, &l);
            load_lanes(h + i, &z);
            locate4(r, pl, s, l, z, 4, &x, &y);
            store_lanes(lon + i, x);
            store_lanes(lat + i, y);
        } else {
            load_partial(sample + i, count, &s);
            load_partial(line + i, count, &l);
            load_partial(h + i, count, &z);
            locate4(r, pl, s, l, z, count, &x, &y);
            store_partial(lon + i, x, count);
            store_partial(lat + i, y, count);
        }
    }
}

}  // namespace vorrask::detail

// Ground to image for many points of one record: four points at a time, one
// per lane of a vector, each lane with the operations of BackProjectionRMF
// (so with its bits), for one span of a batch (batch.cpp spreads the spans).
#include <cstring>

#include "rfm/instruction_sets.h"
#include "rfm/lanes_io.h"
#include "rfm/model.h"
#include "rfm/projection.h"
#include "rfm/batch_spans.h"

namespace vorrask::detail {

namespace {

using lanewise::Lanes4;

__attribute__((always_inline)) inline void project4(const _rpc_2& r, const PointLanes& pl,
                                                    const Lanes4& lon, const Lanes4& lat,
                                                    const Lanes4& h, Lanes4* sample,
                                                    Lanes4* line, unsigned lanes = 0xFu) {
    Lanes4 P, L, H;
    normalise_lanes(r, lat, lon, h, &P, &L, &H);
    Lanes4 ns, ds, nl, dl;
    nested_polynomial(pl.samp_num, P, L, H, &ns);
    nested_polynomial(pl.samp_den, P, L, H, &ds);
    nested_polynomial(pl.line_num, P, L, H, &nl);
    nested_polynomial(pl.line_den, P, L, H, &dl);
    Lanes4 ms, ml;
    model_pixels_lanes(r, ns / ds, nl / dl, &ms, &ml);
    correction_lanes(r, ms, ml, sample, line);
    if (unsigned redo = nan_lanes(*sample, *line) & lanes) {
        for (int k = 0; k < 4; ++k)
            if (redo & (1u << k)) {
                ImagePoint p;
                project_point(r, lon[k], lat[k], h[k], &p);
                (*sample)[k] = p.samp;
                (*line)[k] = p.line;
            }
    }
}

// Built for AVX too (four lanes in one register); the baseline build runs
// each four-lane vector as two SSE2 halves, with the same bits.
}  // namespace

VORRASK_AVX_CLONES void project_span(const _rpc_2& record, const PointLanes& pl, std::size_t n,
                                     const double* lon, const double* lat, const double* h,
                                     double* sample, double* line) {
    const _rpc_2 r = record;  // a local copy: the outputs cannot alias it
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes4 x, y, z, s, l;
        load_lanes(lon + i, &x);
        load_lanes(lat + i, &y);
        load_lanes(h + i, &z);
        project4(r, pl, x, y, z, &s, &l);
        store_lanes(sample + i, s);
        store_lanes(line + i, l);
    }
    if (i < n) {
        const std::size_t rest = n - i;
        Lanes4 x, y, z, s, l;
        load_partial(lon + i, rest, &x);
        load_partial(lat + i, rest, &y);
        load_partial(h + i, rest, &z);
        project4(r, pl, x, y, z, &s, &l, (1u << rest) - 1u);
        store_partial(sample + i, s, rest);
        store_partial(line + i, l, rest);
    }
}

}  // namespace vorrask::detail

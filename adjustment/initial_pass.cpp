/*
 * Compares one image's measured control points with the bare model's predictions in two passes:
 * the first sums the misfits and stores each distance, the second flags points by their departure
 * from the mean distance.
 */
#include "adjustment/initial_pass.h"

#include <cmath>

#include "vorrask/point_record.hpp"
#include "vorrask/correction.hpp"

namespace vorrask::detail {

MeanMisfit initial_pass(CLASS_RFM& rfm, _rpc_2& rpc, int image, POINT_STRUCT* points,
                        int point_count, double* distances, const int* controls,
                        int control_count) {
    // Cleared before any projection, so that an old correction cannot enter the misfits.
    ImageCorrection::clear(rpc);

    const int visits = controls ? control_count : point_count;
    double sum_ds = 0.0, sum_dl = 0.0, sum_d = 0.0;
    int n = 0;
    for (int e = 0; e < visits; ++e) {
        const int k = controls ? controls[e] : e;
        const POINT_STRUCT& p = points[k];
        if (!is_control(p) || !is_measured(p, image)) continue;
        double s, l;
        rfm.BackProjectionRMF(rpc, &s, &l, p.lon, p.lat, p.h);
        const double ds = p.sample[image] - s;
        const double dl = p.line[image] - l;
        const double d = std::sqrt(dl * dl + ds * ds);
        distances[k] = d;
        sum_ds += ds;
        sum_dl += dl;
        sum_d += d;
        ++n;
    }
    // Avoids dividing by zero below.
    if (n == 0) return {0.0, 0.0};

    const double mean_d = sum_d / n;
    for (int e = 0; e < visits; ++e) {
        const int k = controls ? controls[e] : e;
        POINT_STRUCT& p = points[k];
        if (!is_control(p) || !is_measured(p, image)) continue;
        // Distances 2, 4, 6 and 48 have the mean 15, so only the last, 33 away, is flagged. It
        // still counts in the returned means.
        if (std::fabs(distances[k] - mean_d) > kGrossErrorLimit) p.gross_error = 1;
    }
    return {sum_dl / n, sum_ds / n};
}

}  // namespace vorrask::detail

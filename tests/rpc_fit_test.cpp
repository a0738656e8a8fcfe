// The RPC fit: its terms against the term list written out, and a fit to a
// known record's own projection that must give that projection back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/rpc_fit.h"

namespace {

using vorrask::RpcFitPoint;

TEST(RpcFit, TermsFollowTheModelsTermList) {
    const double P = 0.3, L = -0.7, H = 0.45;
    const double expected[20] = {1,         L,         P,         H,         L * P,
                                 L * H,     P * H,     L * L,     P * P,     H * H,
                                 P * L * H, L * L * L, L * P * P, L * H * H, L * L * P,
                                 P * P * P, P * H * H, L * L * H, P * P * H, H * H * H};
    double t[20];
    vorrask::detail::rpc_terms({P, L, H}, t);
    for (int k = 0; k < 20; ++k) EXPECT_NEAR(t[k], expected[k], 1e-15) << "term " << k;
}

// Ground points over the record's validity volume with the record's own
// image points: nx^2 positions on `layers` heights.
std::vector<RpcFitPoint> points_of(const _rpc_2& r, int n, int layers, double shift) {
    CLASS_RFM rfm;
    std::vector<RpcFitPoint> pts;
    for (int k = 0; k < layers; ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                RpcFitPoint p;
                p.lat = r.LAT_OFF + r.LAT_SCALE * (-1 + 2 * (i + shift) / (n - 1));
                p.lon = r.LONG_OFF + r.LONG_SCALE * (-1 + 2 * (j + shift) / (n - 1));
                p.h = r.HEIGHT_OFF + r.HEIGHT_SCALE * (-1 + 2 * (k + shift) / (layers - 1));
                rfm.BackProjectionRMF(r, &p.sample, &p.line, p.lon, p.lat, p.h);
                pts.push_back(p);
            }
    return pts;
}

TEST(RpcFit, RecoversTheProjectionOfARecord) {
    const _rpc_2 truth = fixtures::realistic_rpc();
    const int samples = static_cast<int>(2 * truth.SAMP_SCALE);
    const int lines = static_cast<int>(2 * truth.LINE_SCALE);
    const _rpc_2 fitted = vorrask::fit_rpc(points_of(truth, 15, 5, 0), samples, lines);
    // Off the fit's grid points; the last row lies a little outside the volume.
    const auto check = points_of(truth, 10, 4, 0.37);
    const auto e = vorrask::rpc_fit_error(fitted, check);
    EXPECT_LT(e.max_px, 1e-3);
    EXPECT_LE(e.rms_px, e.max_px);
    EXPECT_EQ(fitted.CL0, 0);
    EXPECT_EQ(fitted.SAMP_DEN_COEFF[0], 1);
    EXPECT_EQ(fitted.LINE_DEN_COEFF[0], 1);
}

TEST(RpcFit, ErrorOfNoPointsIsZeroAndANaNIsNotHidden) {
    const _rpc_2 r = fixtures::realistic_rpc();
    EXPECT_EQ(vorrask::rpc_fit_error(r, {}).rms_px, 0);
    auto pts = points_of(r, 3, 2, 0);
    EXPECT_LT(vorrask::rpc_fit_error(r, pts).max_px, 1e-9);
    pts[0].sample = std::numeric_limits<double>::quiet_NaN();
    const auto e = vorrask::rpc_fit_error(r, pts);
    EXPECT_TRUE(std::isnan(e.rms_px));
    EXPECT_EQ(e.max_px, 1e300);
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "intersection/single_ray.h"
#include "rfm/vorrask.h"

namespace {

constexpr double kDegreeTolerance = 1e-9;

struct RoundTripCase {
    const char* name;
    int view;
    int correction;  // -1: none
};

}  // namespace

// A ground point projected into the image and intersected at its own height
// comes back, with and without a correction in the record, in every view.
TEST(SingleRayIntersection, ReturnsProjectedGroundPoints) {
    const RoundTripCase cases[] = {
        {"forward", 0, -1},
        {"backward", 1, -1},
        {"nadir", 2, -1},
        {"across-track", 3, -1},
        {"forward corrected", 0, 0},
        {"backward corrected", 1, 1},
        {"across-track corrected", 4, 2},
    };
    const auto views = fixtures::multi_view(fixtures::kMaxViews);
    CLASS_RFM rfm;
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const _rpc_2 rpc = c.correction < 0
                               ? views[c.view]
                               : fixtures::with_correction(views[c.view], c.correction);
        for (const fixtures::GroundPoint& p : fixtures::ground_grid(7)) {
            double sample, line;
            rfm.BackProjectionRMF(rpc, &sample, &line, p.lon, p.lat, p.h);
            double lon = 0, lat = 0;
            EXPECT_EQ(rfm.SingleRayIntersectionRMF(rpc, sample, line, &lon, &lat, p.h), 1);
            EXPECT_NEAR(lon, p.lon, kDegreeTolerance);
            EXPECT_NEAR(lat, p.lat, kDegreeTolerance);
        }
    }
}

// The same image point at another height is another point of the same ray:
// it projects back onto the image point at that height.
TEST(SingleRayIntersection, HeightMovesThePointAlongTheRay) {
    const _rpc_2 rpc = fixtures::forward_view();
    CLASS_RFM rfm;
    const double sample = 3210.0, line = 6543.0;
    double lon0, lat0, lon1, lat1;
    rfm.SingleRayIntersectionRMF(rpc, sample, line, &lon0, &lat0, 0.0);
    rfm.SingleRayIntersectionRMF(rpc, sample, line, &lon1, &lat1, 900.0);
    // 0.32 normalised lines per 500 m: the ray leans by hundreds of metres.
    EXPECT_GT(std::fabs(lat1 - lat0), 1e-3);
    for (const double h : {0.0, 900.0}) {
        const double lon = h == 0.0 ? lon0 : lon1, lat = h == 0.0 ? lat0 : lat1;
        double s, l;
        rfm.BackProjectionRMF(rpc, &s, &l, lon, lat, h);
        EXPECT_NEAR(s, sample, 1e-6);
        EXPECT_NEAR(l, line, 1e-6);
    }
}

// The first output receives the longitude, whichever variables it points to.
TEST(SingleRayIntersection, FirstOutputIsLongitude) {
    const _rpc_2 rpc = fixtures::backward_view();
    CLASS_RFM rfm;
    double sample, line;
    rfm.BackProjectionRMF(rpc, &sample, &line, 108.95, 34.26, 250.0);
    double out[2];
    rfm.SingleRayIntersectionRMF(rpc, sample, line, &out[1], &out[0], 250.0);
    EXPECT_NEAR(out[1], 108.95, kDegreeTolerance);
    EXPECT_NEAR(out[0], 34.26, kDegreeTolerance);
}

// For a model whose equations Num - x Den = 0 are linear in P, L and H (no
// terms beyond t_3, also in the denominators), the first-order start is
// already the solution.
TEST(SingleRayIntersection, FirstOrderStartSolvesALinearModel) {
    _rpc_2 rpc = fixtures::with_correction(fixtures::forward_view(), 0);
    for (double* c :
         {rpc.LINE_NUM_COEFF, rpc.LINE_DEN_COEFF, rpc.SAMP_NUM_COEFF, rpc.SAMP_DEN_COEFF})
        for (int k = 4; k < vorrask::detail::kTermCount; ++k) c[k] = 0.0;
    CLASS_RFM rfm;
    for (const fixtures::GroundPoint& p : fixtures::ground_grid(4)) {
        double sample, line;
        rfm.BackProjectionRMF(rpc, &sample, &line, p.lon, p.lat, p.h);
        const vorrask::detail::LatLon start =
            vorrask::detail::single_ray_start(rpc, vorrask::detail::normalised_observation(rpc, sample, line), p.h);
        EXPECT_NEAR(start.lat, p.lat, 1e-12);
        EXPECT_NEAR(start.lon, p.lon, 1e-12);
        double lon, lat;
        rfm.SingleRayIntersectionRMF(rpc, sample, line, &lon, &lat, p.h);
        EXPECT_NEAR(lat, start.lat, 1e-12);
        EXPECT_NEAR(lon, start.lon, 1e-12);
    }
}

// Real vendor records: points over the footprint and the height range come
// back from their projections.
TEST(SingleRayIntersection, ReturnsPointsOfVendorRecords) {
    CLASS_RFM rfm;
    int files = 0;
    for (const char* name : {"ikonos_tasmania_rpc.txt", "geoeye_paris_rpc.txt", "orbview_rpc.txt",
                             "ikonos_montevideo_rpc.txt"}) {
        const std::string path = fixtures::rpc_sample(name);
        if (path.empty()) continue;
        SCOPED_TRACE(name);
        _rpc_2 rpc;
        std::memset(&rpc, 0, sizeof(rpc));
        ASSERT_EQ(rfm.ReadRPCParameters(path.c_str(), &rpc), 1);
        ++files;
        for (const double u : {-0.8, 0.0, 0.7})
            for (const double w : {-0.9, 0.1, 0.8})
                for (const double t : {-0.5, 0.5}) {
                    const double lon = rpc.LONG_OFF + w * rpc.LONG_SCALE;
                    const double lat = rpc.LAT_OFF + u * rpc.LAT_SCALE;
                    const double h = rpc.HEIGHT_OFF + t * rpc.HEIGHT_SCALE;
                    double sample, line, lon_back, lat_back;
                    rfm.BackProjectionRMF(rpc, &sample, &line, lon, lat, h);
                    rfm.SingleRayIntersectionRMF(rpc, sample, line, &lon_back, &lat_back, h);
                    EXPECT_NEAR(lon_back, lon, kDegreeTolerance);
                    EXPECT_NEAR(lat_back, lat, kDegreeTolerance);
                }
    }
    if (files == 0) GTEST_SKIP() << "vendor RPC samples not available";
}

namespace {

struct BadRecordCase {
    const char* name;
    void (*spoil)(_rpc_2&);
    bool both_nan;  // else at least one output is not finite
};

void all_zero(_rpc_2& r) { std::memset(&r, 0, sizeof(r)); }
void zero_lat_scale(_rpc_2& r) { r.LAT_SCALE = 0.0; }
void zero_long_scale(_rpc_2& r) { r.LONG_SCALE = 0.0; }
void zero_height_scale(_rpc_2& r) { r.HEIGHT_SCALE = 0.0; }
void zero_image_scales(_rpc_2& r) { r.LINE_SCALE = r.SAMP_SCALE = 0.0; }
void singular_correction(_rpc_2& r) {
    // (1 + CLL)(1 + CSS) = CSL CLS: the correction cannot be inverted.
    r.CLL = r.CSS = 0.0;
    r.CSL = r.CLS = 1.0;
}
// Line and sample depend on the height only: no term with L or P.
void no_ground_dependence(_rpc_2& r) {
    for (double* c : {r.LINE_NUM_COEFF, r.LINE_DEN_COEFF, r.SAMP_NUM_COEFF, r.SAMP_DEN_COEFF})
        for (int k = 0; k < vorrask::detail::kTermCount; ++k)
            if (k != 0 && k != 3 && k != 9 && k != 19) c[k] = 0.0;
}

}  // namespace

TEST(SingleRayIntersection, DegenerateRecordsGiveNonFiniteOutputsAndResultOne) {
    const BadRecordCase cases[] = {
        {"all zero", all_zero, true},
        {"zero latitude scale", zero_lat_scale, false},
        {"zero longitude scale", zero_long_scale, false},
        {"zero height scale", zero_height_scale, false},
        {"zero image scales", zero_image_scales, false},
        {"singular correction", singular_correction, false},
        {"no dependence on latitude and longitude", no_ground_dependence, false},
    };
    CLASS_RFM rfm;
    for (const BadRecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        _rpc_2 rpc = fixtures::realistic_rpc();
        c.spoil(rpc);
        double lon = 0, lat = 0;
        EXPECT_EQ(rfm.SingleRayIntersectionRMF(rpc, 4000.0, 6000.0, &lon, &lat, 300.0), 1);
        if (c.both_nan) {
            EXPECT_TRUE(std::isnan(lon));
            EXPECT_TRUE(std::isnan(lat));
        } else {
            EXPECT_FALSE(std::isfinite(lon) && std::isfinite(lat)) << lon << " " << lat;
        }
    }
}

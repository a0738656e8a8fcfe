// The model of an image window: every ground point lands (col0, row0) less
// than in the whole image, with and without a correction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "vorrask/crop.hpp"

namespace {

// Builds models from one realistic record plus six correction terms, crops them, and compares the
// result with the source model. Projections through both must differ by the window's corner, while
// the records may differ in offsets and correction constants alone. The later tests use the
// uncorrected model to check how a window is clipped to the image and which windows are refused.
vorrask::RpcModel model_with(double cs0, double css, double csl, double cl0, double cls,
                             double cll) {
    vorrask::RpcModel m;
    m.rpc = fixtures::realistic_rpc();
    m.rpc.CS0 = cs0, m.rpc.CSS = css, m.rpc.CSL = csl;
    m.rpc.CL0 = cl0, m.rpc.CLS = cls, m.rpc.CLL = cll;
    return m;
}

struct CropCase {
    const char* name;
    vorrask::RpcModel model;
    double col0, row0, width, height;
};

TEST(Crop, GroundPointsLandTheWindowsCornerLess) {
    const CropCase cases[] = {
        {"no correction", model_with(0, 0, 0, 0, 0, 0), 1200, 3400, 2048, 1024},
        {"shift", model_with(12.5, 0, 0, -7.25, 0, 0), 3000.5, 17.25, 500, 700},
        {"affine", model_with(23.7, 1.2e-4, -0.8e-4, -41.3, 0.9e-4, -1.5e-4), 6100, 4200,
         3000, 5000},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.name);
        const vorrask::RpcModel w = vorrask::crop(c.model, c.col0, c.row0, c.width, c.height);
        CLASS_RFM rfm;
        const _rpc_2& r = c.model.rpc;
        for (int i = 0; i < 50; ++i) {
            // The factors 0.8 and 0.5 keep the points inside the offsets -/+ scales volume, and
            // the unequal frequencies stop the three coordinates from moving in step.
            const double lon = r.LONG_OFF + r.LONG_SCALE * 0.8 * std::sin(1.3 * i);
            const double lat = r.LAT_OFF + r.LAT_SCALE * 0.8 * std::cos(0.7 * i);
            const double h = r.HEIGHT_OFF + r.HEIGHT_SCALE * 0.5 * std::sin(0.3 * i);
            double s, l, ws, wl;
            rfm.BackProjectionRMF(r, &s, &l, lon, lat, h);
            rfm.BackProjectionRMF(w.rpc, &ws, &wl, lon, lat, h);
            EXPECT_NEAR(ws, s - c.col0, 1e-8);
            EXPECT_NEAR(wl, l - c.row0, 1e-8);
        }
        // The window's image domain, and every number but the offsets and
        // the correction's constants untouched.
        EXPECT_TRUE(w.has_image_domain);
        EXPECT_EQ(w.image_domain.first_col, 0);
        // Domain limits are inclusive pixel indices: a height of 1024 gives last_row 1023.
        EXPECT_EQ(w.image_domain.last_row, c.height - 1);
        EXPECT_EQ(w.rpc.SAMP_OFF, r.SAMP_OFF - c.col0);
        EXPECT_EQ(w.rpc.LINE_OFF, r.LINE_OFF - c.row0);
        _rpc_2 rest = w.rpc;
        rest.SAMP_OFF = r.SAMP_OFF, rest.LINE_OFF = r.LINE_OFF;
        // The constants may change because the linear terms now act on shifted pixels. In the
        // affine case CS0 has to gain 1.2e-4 * 6100 - 0.8e-4 * 4200 = 0.396 to keep the
        // projections exactly one corner apart; with zero linear terms it gains nothing.
        rest.CS0 = r.CS0, rest.CL0 = r.CL0;
        EXPECT_EQ(std::memcmp(&rest, &r, sizeof r), 0);
        if (r.CSS == 0 && r.CSL == 0 && r.CLS == 0 && r.CLL == 0) {
            EXPECT_TRUE(w.rpc.CS0 == r.CS0 && w.rpc.CL0 == r.CL0);
        }
    }
}

TEST(Crop, AWindowPastTheImageEdgeIsCutToTheImageBox) {
    const vorrask::RpcModel m = model_with(0, 0, 0, 0, 0, 0);
    const double last = m.rpc.SAMP_OFF + m.rpc.SAMP_SCALE;
    // Columns would run 0 to 399, but the image ends 99 past the corner. Rows start 50 above image
    // row 0, so image row y becomes y + 50; the bottom, image row 149, is inside the image and
    // stays 199.
    const vorrask::RpcModel w = vorrask::crop(m, last - 99, -50, 400, 200);
    EXPECT_EQ(w.image_domain.first_col, 0);
    EXPECT_EQ(w.image_domain.last_col, 99);
    EXPECT_EQ(w.image_domain.first_row, 50 + (m.rpc.LINE_OFF - m.rpc.LINE_SCALE));
    EXPECT_EQ(w.image_domain.last_row, 199);
}

TEST(Crop, RefusesEmptyUnboundedOrOutsideWindows) {
    const vorrask::RpcModel m = model_with(0, 0, 0, 0, 0, 0);
    // In order: no width, negative height, a NaN corner, infinite width, a window beyond the
    // image's last column, and one that ends before its first.
    const double cases[][4] = {{0, 0, 0, 10},       {0, 0, 10, -1},    {NAN, 0, 10, 10},
                               {0, 0, INFINITY, 1}, {1e6, 0, 10, 10},  {-500, -500, 100, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
        EXPECT_THROW(vorrask::crop(m, c[0], c[1], c[2], c[3]), vorrask::Error);
    }
}

}  // namespace

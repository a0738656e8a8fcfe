// Image windows through the GDAL component: clipping at the image's edges,
// GDAL's nodata mask as validity, and bilinear values between pixel centres.
#include <gtest/gtest.h>

#if defined(VORRASK_HAVE_GDAL)
#include <gdal.h>

#include <vector>

#include "scratch_files.h"
#include "vorrask/gdal_image.hpp"
#include "vorrask/rpc_model.hpp"

namespace {

// A 10 x 8 raster whose pixel (i, j) holds 10 j + i, pixel (3, 2) nodata.
std::string write_ramp(const testfiles::Dir& dir) {
    GDALAllRegister();
    const std::string path = dir.path("ramp.tif");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 10, 8, 1, GDT_Float32, nullptr);
    std::vector<float> v(80);
    for (int k = 0; k < 80; ++k) v[k] = static_cast<float>(k);
    v[23] = -1;
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALSetRasterNoDataValue(band, -1);
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 10, 8, v.data(), 10, 8, GDT_Float32, 0, 0), CE_None);
    GDALClose(ds);
    return path;
}

TEST(GdalImageWindow, ClipsMasksAndInterpolates) {
    testfiles::Dir dir("vorrask-window");
    const vorrask::gdal::ImageReader r(write_ramp(dir));
    EXPECT_EQ(r.width(), 10);
    EXPECT_EQ(r.height(), 8);
    // A window reaching over the top-left corner is clipped to the image.
    const vorrask::gdal::Window w = r.read(-2, -1, 7, 5);
    EXPECT_EQ(w.x0, 0);
    EXPECT_EQ(w.y0, 0);
    EXPECT_EQ(w.w, 5);
    EXPECT_EQ(w.h, 4);
    EXPECT_EQ(w.at(4, 3), 34);
    EXPECT_FALSE(w.ok(3, 2));
    EXPECT_TRUE(w.ok(2, 2));
    double v = 0;
    ASSERT_TRUE(w.bilinear(1.25, 0.5, &v));
    EXPECT_DOUBLE_EQ(v, 6.25);  // a plane: 10 y + x
    ASSERT_TRUE(w.bilinear(1, 3, &v));  // on the window's last row
    EXPECT_DOUBLE_EQ(v, 31);
    EXPECT_FALSE(w.bilinear(2.5, 1.5, &v));  // next to the nodata pixel
    EXPECT_FALSE(w.bilinear(4.01, 1, &v));   // beyond the window
    EXPECT_FALSE(w.bilinear(-0.01, 1, &v));
    // Nothing of a window outside the image.
    EXPECT_EQ(r.read(20, 0, 5, 5).w, 0);
    // Files GDAL cannot open, and bands the image lacks, are named.
    EXPECT_THROW(vorrask::gdal::ImageReader(dir.path("none.tif")), vorrask::Error);
    try {
        vorrask::gdal::ImageReader(dir.path("ramp.tif"), 2);
        FAIL();
    } catch (const vorrask::Error& e) {
        EXPECT_NE(std::string(e.what()).find("ramp.tif: no band 2"), std::string::npos) << e.what();
    }
}

}  // namespace

#else

TEST(GdalImageWindow, NeedsTheGdalComponent) { GTEST_SKIP() << "built without GDAL"; }

#endif

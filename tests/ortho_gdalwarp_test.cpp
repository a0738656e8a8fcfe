// The orthoimage against GDAL's warper on the same model and DEM: a small
// image whose pixels hold their own index, so that equal values mean the
// same source pixel. gdalwarp runs with -et 0 (its exact transformer).
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gdal.h>

#include "ortho_support.h"
#include "scratch_files.h"
#include "vorrask/ortho.hpp"
#include "vorrask/threads.hpp"

namespace {

using orthotest::Raster;

// 200 x 200 pixels give an index of some 40000, which stays below the nodata value 65535; so does
// the third band further down, with 14000 added.
constexpr int kSize = 200;
constexpr double kNodata = 65535;

bool have_gdalwarp() { return std::system("command -v gdalwarp >/dev/null 2>&1") == 0; }

// The scene, an image with its model and a DEM, is written once for the suite and shared through
// the static members; tests add their outputs to the same directory and reuse names such as
// ours.tif. A failed write is kept in ok_ and reported by SetUp before each test.
class OrthoGdalwarp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes first, as path() reads dir_, and the model second, as both writers
        // use it.
        dir_ = new testfiles::Dir("vorrask-ortho");
        rpc_ = orthotest::scaled_sample_rpc(kSize);
        ok_ = orthotest::write_index_image(path("image.tif"), kSize, rpc_) &&
              orthotest::write_relief_dem(path("dem.tif"), rpc_);
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override { ASSERT_TRUE(ok_) << "the scene could not be written"; }
    static std::string path(const std::string& name) { return dir_->path(name); }

    // Ours, then gdalwarp's on the grid ours chose.
    static vorrask::OrthoReport ours(const std::string& out, vorrask::OrthoOptions o) {
        // The options are a copy, so the caller can go on changing its own. Both programs then
        // mark empty pixels with the same value, which compare() relies on.
        o.has_nodata = true;
        o.nodata = kNodata;
        o.overwrite = true;
        return vorrask::orthorectify(path("image.tif"), path(out), o);
    }
    static bool gdalwarp(const std::string& out, const vorrask::OrthoReport& r,
                         const std::string& crs, const std::string& heights, const char* method) {
        std::ostringstream c;
        // 17 digits carry a double through text unchanged. The default of 6 would turn a western
        // edge of 312345.67 into 312346 and shift the grid. -te with -ts pins both edges and pixel
        // counts, so gdalwarp chooses no grid of its own.
        c.precision(17);
        c << "gdalwarp -q -overwrite -rpc -to " << heights << " -et 0 -t_srs " << crs << " -te "
          << r.west << ' ' << r.south << ' ' << r.east << ' ' << r.north << " -ts " << r.columns
          << ' ' << r.rows << " -r " << method << " -dstnodata " << kNodata << " '"
          << path("image.tif") << "' '" << path(out) << "' 2>/dev/null";
        return std::system(c.str().c_str()) == 0;
    }

    static inline testfiles::Dir* dir_ = nullptr;
    static inline _rpc_2 rpc_{};
    static inline bool ok_ = false;
};

// Counts over pairs of pixels: data in both, equal within the tolerance, data in just one. Pairs
// empty in both count nowhere. With no common data the share is 0, so a check for a minimum share
// fails instead of dividing by zero.
struct Agreement {
    long both = 0, equal = 0, only_one = 0;
    double equal_share() const { return both ? static_cast<double>(equal) / both : 0; }
};

Agreement compare(const Raster& a, const Raster& b, double tolerance) {
    Agreement g;
    for (std::size_t k = 0; k < a.values.size() && k < b.values.size(); ++k) {
        const bool va = a.values[k] != kNodata, vb = b.values[k] != kNodata;
        if (va && vb) {
            ++g.both;
            if (std::fabs(a.values[k] - b.values[k]) <= tolerance) ++g.equal;
        } else if (va != vb) {
            ++g.only_one;
        }
    }
    return g;
}

TEST_F(OrthoGdalwarp, NearestTakesGdalwarpsSourcePixels) {
    if (!have_gdalwarp()) GTEST_SKIP() << "gdalwarp is not installed";
    struct Case {
        const char* name;
        bool dem;
        const char* crs;  // "" for the default, the UTM zone
        double resolution;
        bool interpolated;  // a part at a fine resolution: the projection interpolated
    };
    const Case cases[] = {
        {"DEM, UTM", true, "", 0, false},
        {"constant height, UTM", false, "", 0, false},
        {"DEM, geographic", true, "EPSG:4326", 0.0007, false},
        {"DEM, UTM, 2 m", true, "", 2, true},
    };
    // Filled by the cases in the UTM zone and used by the last case for its box, so at least one
    // of them must run before it. The geographic case leaves them alone, as its bounds are in
    // degrees.
    double centre_x = 0, centre_y = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorrask::OrthoOptions o;
        o.resampling = vorrask::Resampling::Nearest;
        o.crs = c.crs;
        o.resolution = c.resolution;
        if (c.interpolated) {
            o.has_bounds = true;
            // A box of 1200 m around the centre, 600 x 600 pixels at 2 m. Each far edge is built
            // from the near one, so the sides are exactly 1200 m.
            o.west = std::round(centre_x) - 600, o.east = o.west + 1200;
            o.south = std::round(centre_y) - 600, o.north = o.south + 1200;
        }
        if (c.dem)
            o.dem = path("dem.tif");
        else
            o.height = 830;
        const vorrask::OrthoReport r = ours("ours.tif", o);
        if (!*c.crs) centre_x = 0.5 * (r.west + r.east), centre_y = 0.5 * (r.south + r.north);
        if (c.interpolated) {
            // Confirms that at 2 m more than half of the cells are not computed exactly; the
            // comparison below would otherwise say little about the interpolated path.
            EXPECT_LT(r.exact_cells, r.cells / 2);
        }
        const std::string crs = *c.crs ? c.crs : "EPSG:32649";  // the sample block is in zone 49
        ASSERT_TRUE(gdalwarp("gdal.tif", r, crs,
                             c.dem ? "RPC_DEM=" + path("dem.tif") : "RPC_HEIGHT=830", "near"));
        const Raster a = orthotest::read_raster(path("ours.tif")),
                     b = orthotest::read_raster(path("gdal.tif"));
        ASSERT_TRUE(a.ok && b.ok);
        ASSERT_EQ(a.values.size(), b.values.size());
        // Relative for the origin and pixel size, with a floor of 1e-12 for the rotation terms,
        // which are 0 in a north-up raster.
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(a.gt[k], b.gt[k], 1e-9 * std::fabs(b.gt[k]) + 1e-12);
        const Agreement g = compare(a, b, 0);
        // Guards against agreement over a few pixels only: more than 324000 of the box's 360000
        // pixels, or more than 20000 for a whole image.
        EXPECT_GT(g.both, c.interpolated ? 0.9 * r.columns * r.rows : 0.5 * kSize * kSize);
        EXPECT_GE(g.equal_share(), 0.99) << g.equal << " of " << g.both;
        EXPECT_LE(g.only_one, 0.01 * g.both);
    }
}

TEST_F(OrthoGdalwarp, BilinearAndCubicValuesAreGdalwarps) {
    if (!have_gdalwarp()) GTEST_SKIP() << "gdalwarp is not installed";
    struct Case {
        vorrask::Resampling method;
        const char* name;
        double share;  // of equal values (to the rounding)
    };
    // Cubic's 4 x 4 kernel meets the image's edge in more pixels, where GDAL
    // weighs the missing pixels otherwise.
    for (auto [method, name, share] : {Case{vorrask::Resampling::Bilinear, "bilinear", 0.999},
                                       Case{vorrask::Resampling::Cubic, "cubic", 0.98}}) {
        SCOPED_TRACE(name);
        vorrask::OrthoOptions o;
        o.resampling = method;
        o.dem = path("dem.tif");
        const vorrask::OrthoReport r = ours("ours.tif", o);
        ASSERT_TRUE(gdalwarp("gdal.tif", r, "EPSG:32649", "RPC_DEM=" + path("dem.tif"), name));
        const Agreement g = compare(orthotest::read_raster(path("ours.tif")),
                                    orthotest::read_raster(path("gdal.tif")), 1);
        EXPECT_GE(g.equal_share(), share) << g.equal << " of " << g.both;
        EXPECT_EQ(g.only_one, 0);
    }
}

TEST_F(OrthoGdalwarp, BandsAndTheImagesNodataAsGdalwarp) {
    if (!have_gdalwarp()) GTEST_SKIP() << "gdalwarp is not installed";
    // Three bands (band b: the index + 7000 b), nodata 65535 on each, and a
    // block of nodata pixels that bilinear must leave out.
    const std::string image = path("bands.tif");
    {
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), image.c_str(), kSize, kSize, 3,
                                     GDT_UInt16, nullptr);
        ASSERT_NE(ds, nullptr);
        // One band after another, row by row: band 1, row 2, column 3 counting from 0 is (1 * 200
        // + 2) * 200 + 3 = 40403. The write below passes 0 for the spacings, which GDAL takes as
        // this packed layout.
        std::vector<double> v(static_cast<std::size_t>(kSize) * kSize * 3);
        for (int b = 0; b < 3; ++b)
            for (int r = 0; r < kSize; ++r)
                for (int c = 0; c < kSize; ++c) {
                    const bool hole = r >= 90 && r < 110 && c >= 90 && c < 110;
                    v[(static_cast<std::size_t>(b) * kSize + r) * kSize + c] =
                        hole ? kNodata : orthotest::pixel_index(kSize, c, r) + 7000 * b;
                }
        for (int b = 1; b <= 3; ++b) GDALSetRasterNoDataValue(GDALGetRasterBand(ds, b), kNodata);
        ASSERT_EQ(GDALDatasetRasterIO(ds, GF_Write, 0, 0, kSize, kSize, v.data(), kSize, kSize,
                                      GDT_Float64, 3, nullptr, 0, 0, 0),
                  CE_None);
        // Closing writes out what GDAL still buffers, and has to come before the image is opened
        // for the ortho.
        GDALClose(ds);
        vorrask::RpcModel m;
        m.rpc = rpc_;
        // GDAL looks for a model under this name beside bands.tif, which is how gdalwarp -rpc
        // finds it.
        vorrask::write_rpc(path("bands_RPC.TXT"), m, vorrask::RpcFormat::RpcText);
    }
    // ours() is not used, because it would set the nodata value itself; here it has to come from
    // the image's bands, and the command leaves out -dstnodata for the same reason.
    vorrask::OrthoOptions o;
    o.dem = path("dem.tif");
    o.overwrite = true;
    const vorrask::OrthoReport r = vorrask::orthorectify(image, path("bands_ours.tif"), o);
    std::ostringstream c;
    c.precision(17);
    c << "gdalwarp -q -overwrite -rpc -to RPC_DEM=" << path("dem.tif")
      << " -et 0 -t_srs EPSG:32649 -te " << r.west << ' ' << r.south << ' ' << r.east << ' '
      << r.north << " -ts " << r.columns << ' ' << r.rows << " -r bilinear '" << image << "' '"
      << path("bands_gdal.tif") << "' 2>/dev/null";
    ASSERT_EQ(std::system(c.str().c_str()), 0);
    const Raster a = orthotest::read_raster(path("bands_ours.tif")),
                 b = orthotest::read_raster(path("bands_gdal.tif"));
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(a.bands, 3);
    const Agreement g = compare(a, b, 1);
    // Pixels next to the hole (some 0.1 %) differ where a nodata value is
    // taken for a value.
    EXPECT_GE(g.equal_share(), 0.9995) << g.equal << " of " << g.both;
    EXPECT_LE(g.only_one, 0.002 * g.both);
}

TEST_F(OrthoGdalwarp, CorrectedModelShiftsTheOrthoByTheCorrection) {
    // sample + 3, line - 2: every output pixel takes the source pixel three
    // columns right and two rows up of the one the bare model gives.
    vorrask::RpcModel corrected;
    corrected.rpc = rpc_;
    corrected.rpc.CS0 = 3;
    corrected.rpc.CL0 = -2;
    vorrask::write_rpc(path("corrected.rpc"), corrected, vorrask::RpcFormat::Vorrask);
    vorrask::OrthoOptions o;
    o.resampling = vorrask::Resampling::Nearest;
    o.dem = path("dem.tif");
    const vorrask::OrthoReport plain = ours("plain.tif", o);
    // The image still carries the bare model; naming a file here puts the corrected one in its
    // place.
    o.rpc = path("corrected.rpc");
    o.has_bounds = true;  // the same grid (the corrected footprint is elsewhere)
    o.west = plain.west, o.south = plain.south, o.east = plain.east, o.north = plain.north;
    o.resolution = plain.resolution;
    const vorrask::OrthoReport shifted = ours("shifted.tif", o);
    ASSERT_EQ(plain.columns, shifted.columns);
    ASSERT_EQ(plain.rows, shifted.rows);
    const Raster a = orthotest::read_raster(path("plain.tif")),
                 b = orthotest::read_raster(path("shifted.tif"));
    long both = 0, shifted_by_correction = 0;
    for (std::size_t k = 0; k < a.values.size(); ++k) {
        if (a.values[k] == kNodata || b.values[k] == kNodata) continue;
        ++both;
        // Given an offset instead of a position, pixel_index yields the difference of two indices.
        // For an index that runs along rows of 200 pixels that is 3 - 2 * 200 = -397, the same
        // wherever the pixel lies. The comparison adds 0 or 1.
        shifted_by_correction += b.values[k] - a.values[k] == orthotest::pixel_index(kSize, 3, -2);
    }
    EXPECT_GT(both, 0.5 * kSize * kSize);
    EXPECT_GE(shifted_by_correction, 0.999 * both) << shifted_by_correction << " of " << both;
}

TEST_F(OrthoGdalwarp, ADemReadTileByTileGivesTheOrthoOfTheDemReadAtOnce) {
    ASSERT_TRUE(orthotest::write_relief_dem(path("west.tif"), rpc_, 0.0005, rpc_.LONG_OFF));
    for (const char* dem : {"dem.tif", "west.tif"}) {
        SCOPED_TRACE(dem);
        vorrask::OrthoOptions o;
        o.dem = path(dem);
        o.resampling = vorrask::Resampling::Nearest;
        o.occlusion = vorrask::Occlusion::Mask;
        o.resolution = 40;  // several tiles
        // This run chooses the grid; the second takes over its bounds, and o keeps its other
        // options, so only the way the DEM is read differs.
        const vorrask::OrthoReport whole = ours("whole.tif", o);
        o.has_bounds = true;  // the same grid (read by tiles, the footprint is the model's)
        o.west = whole.west, o.south = whole.south, o.east = whole.east, o.north = whole.north;
        // No DEM fits a limit of 0 cells, which forces the reading by tiles.
        o.dem_cells_in_memory = 0;
        const vorrask::OrthoReport tiled = ours("tiled.tif", o);
        EXPECT_EQ(whole.heights_note, tiled.heights_note);
        // (Pixels off the image may have heights in one and not the other:
        // the DEM read at once covers the image's rays only.)
        EXPECT_EQ(whole.footprint_no_height, tiled.footprint_no_height);
        EXPECT_GT(tiled.occluded + tiled.filled, 0u);
        const Agreement g = compare(orthotest::read_raster(path("whole.tif")),
                                    orthotest::read_raster(path("tiled.tif")), 0);
        EXPECT_GE(g.equal_share(), 0.9999) << g.equal << " of " << g.both;
        EXPECT_EQ(g.only_one, 0);
    }
}

TEST_F(OrthoGdalwarp, TheFileIsTheSameBytesForAnyThreadCount) {
    vorrask::OrthoOptions o;
    o.dem = path("dem.tif");
    o.resolution = 40;  // several tiles
    // The count holds beyond the call, so it is put back to 0 after both runs and later tests are
    // not left with 3 threads.
    vorrask::set_thread_count(1);
    ours("one.tif", o);
    vorrask::set_thread_count(3);
    ours("three.tif", o);
    vorrask::set_thread_count(0);
    const std::string one = testfiles::read_file(path("one.tif"));
    // Two missing or empty files would also compare equal, hence the minimum size. EXPECT_TRUE
    // with == keeps the binary contents out of the failure message.
    EXPECT_GT(one.size(), 1000u);
    EXPECT_TRUE(one == testfiles::read_file(path("three.tif")));
}

}  // namespace

#else
#include <gtest/gtest.h>
// Keeps the suite visible as skipped in a build without GDAL, where the tests above are not
// compiled.
TEST(OrthoGdalwarp, NeedsGdal) { GTEST_SKIP() << "built without the GDAL component"; }
#endif

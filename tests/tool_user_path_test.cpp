// The user's whole path on small synthetic images: rasters whose content is
// shifted from what their delivered RPCs say, matched (vorrask match),
// adjusted against a few control points at their true ground positions
// (vorrask adjust), the corrected model exported as GDAL's _RPC.TXT
// (vorrask export), and one image orthorectified on a DEM (vorrask ortho)
// with the exported model and with the delivered one. The orthos are
// compared with the ortho of the true model: the corrected one lies on it,
// the delivered one is off by the injected shift carried to the ground.
#include <gtest/gtest.h>

#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS && VORRASK_HAVE_MATCH
#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/gdal_image.h"
#include "fixtures/gdal_terrain.h"
#include "fixtures/textured_scene.h"
#include "tool_process.h"
#include "vorrask/block.hpp"
#include "vorrask/rpc_model.hpp"
#endif

namespace {

#if VORRASK_HAVE_TOOLS && VORRASK_HAVE_MATCH

using tooltest::Result;

constexpr int kSide = 256;
const double kShift[2][2] = {{3.2, -1.7}, {-2.1, 4.4}};
// The ortho's grid: geographic, about the image's pixel size, a window
// around the image's centre well inside the footprint and the DEM.
constexpr double kCell = 1.2e-5;  // degrees
constexpr int kHalfWindow = 80;   // output pixels

struct Raster {
    int width = 0, height = 0;
    double gt[6] = {};
    std::vector<float> v;
    float at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

bool read_raster(const std::string& path, Raster* r) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return false;
    r->width = GDALGetRasterXSize(ds);
    r->height = GDALGetRasterYSize(ds);
    GDALGetGeoTransform(ds, r->gt);
    r->v.resize(static_cast<std::size_t>(r->width) * r->height);
    const bool ok = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, r->width, r->height,
                                 r->v.data(), r->width, r->height, GDT_Float32, 0, 0) == CE_None;
    GDALClose(ds);
    return ok;
}

// Bilinear value and gradient of r at (x, y) (pixel centres at integers).
double bilinear(const Raster& r, double x, double y) {
    const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
    const double fx = x - i, fy = y - j;
    return (1 - fy) * ((1 - fx) * r.at(i, j) + fx * r.at(i + 1, j)) +
           fy * ((1 - fx) * r.at(i, j + 1) + fx * r.at(i + 1, j + 1));
}

// The shift d (output pixels: columns, rows) with a(x) = reference(x + d)
// over the inner part of the grid, by Gauss-Newton on the bilinear
// reference: an answer independent of how the orthos were made.
bool shift_between(const Raster& a, const Raster& reference, double d[2]) {
    d[0] = d[1] = 0;
    const int margin = 12;
    for (int iteration = 0; iteration < 20; ++iteration) {
        double n00 = 0, n01 = 0, n11 = 0, b0 = 0, b1 = 0;
        for (int y = margin; y < a.height - margin; ++y)
            for (int x = margin; x < a.width - margin; ++x) {
                const double px = x + d[0], py = y + d[1];
                const double gx = (bilinear(reference, px + 0.5, py) - bilinear(reference, px - 0.5, py));
                const double gy = (bilinear(reference, px, py + 0.5) - bilinear(reference, px, py - 0.5));
                const double e = a.at(x, y) - bilinear(reference, px, py);
                n00 += gx * gx, n01 += gx * gy, n11 += gy * gy, b0 += gx * e, b1 += gy * e;
            }
        const double det = n00 * n11 - n01 * n01;
        if (!(det > 0)) return false;
        const double s0 = (n11 * b0 - n01 * b1) / det, s1 = (n00 * b1 - n01 * b0) / det;
        d[0] += s0, d[1] += s1;
        if (std::hypot(s0, s1) < 1e-6) return true;
    }
    return true;
}

class UserPath : public tooltest::SuiteScratch<UserPath> {
protected:
    static void SetUpTestSuite() {
        make();
        for (int j = 0; j < 2; ++j) {
            views().push_back(fixtures::scene_view(j, kSide, kSide, kShift[j][0], kShift[j][1]));
            ok_ = fixtures::write_scene_image(s().path("v" + std::to_string(j) + ".tif"), views()[j]);
            if (!ok_) return;
        }
        // The terrain on a grid of about 10 m over the views.
        const int n = fixtures::kSceneDemSide;
        const double* gt = fixtures::kSceneDemTransform;
        const std::vector<double> h = fixtures::scene_dem_heights();
        ok_ = fixtures::write_geotiff(s().path("dem.tif"), n, n, h, gt);
    }
    void SetUp() override { ASSERT_TRUE(ok_); }
    static std::vector<fixtures::SceneImage>& views() {
        static std::vector<fixtures::SceneImage> v;
        return v;
    }
    static inline bool ok_ = false;
};

// Every `every`-th tie point of the block becomes a control point at the
// true ground position of its first measurement.
std::string with_controls(const std::string& block_text, const std::vector<fixtures::SceneImage>& views,
                          int every, int* controls) {
    std::istringstream in(block_text);
    vorrask::Block block = vorrask::read_block(in, "block.csv");
    *controls = 0;
    for (std::size_t k = 0; k < block.points.size(); k += every) {
        const vorrask::BlockMeasurement& m = *block.measurements_of(k).begin();
        vorrask::BlockPoint& p = block.points[k];
        double lon, lat, h;
        if (!fixtures::on_terrain(views[m.image].truth, m.sample, m.line, &lon, &lat, &h))
            continue;
        p.kind = vorrask::PointKind::Control;
        p.has_coords = p.has_sigmas = true;
        p.lat = lat, p.lon = lon, p.h = h;
        p.sigma_lat = p.sigma_lon = 1e-7, p.sigma_h = 0.02;
        ++*controls;
    }
    std::ostringstream out;
    vorrask::write_block(out, block);
    return out.str();
}

TEST_F(UserPath, MatchAdjustExportOrthoLandsTheImageWhereTheTruthSays) {
    const Result m = s().run("match v0.tif v1.tif --out block.csv --quiet --threads 2");
    ASSERT_EQ(m.status, 0) << m.err;
    int controls = 0;
    tooltest::write_file(s().path("controlled.csv"),
                         with_controls(tooltest::read_file(s().path("block.csv")), views(), 40, &controls));
    ASSERT_GE(controls, 4);
    const Result a = s().run("adjust --model shift v0.tif v1.tif --points controlled.csv --out adj --quiet");
    ASSERT_EQ(a.status, 0) << a.err << a.out;
    const Result e = s().run("export adj/v0.rpc --format rpc-txt --out corrected_RPC.TXT");
    ASSERT_EQ(e.status, 0) << e.err;
    vorrask::RpcModel truth;
    truth.rpc = views()[0].truth;
    // In the project's own layout: it holds the shift as its correction.
    vorrask::write_rpc(s().path("truth.rpc"), truth, vorrask::RpcFormat::Vorrask);

    // One grid for the three orthos, around the ground of the image's centre.
    double lon, lat, h;
    ASSERT_TRUE(fixtures::on_terrain(views()[0].delivered, 0.5 * kSide, 0.5 * kSide, &lon, &lat, &h));
    char grid[256];
    std::snprintf(grid, sizeof(grid),
                  "--dem dem.tif --crs EPSG:4326 --resolution %.10g --bounds %.10f %.10f %.10f %.10f "
                  "--quiet",
                  kCell, lon - kHalfWindow * kCell, lat - kHalfWindow * kCell, lon + kHalfWindow * kCell,
                  lat + kHalfWindow * kCell);
    struct Ortho {
        const char* out;
        const char* rpc;
        Raster raster;
    } orthos[] = {{"truth.tif", "--rpc truth.rpc", {}},
                  {"corrected.tif", "--rpc corrected_RPC.TXT", {}},
                  {"delivered.tif", "", {}}};
    for (Ortho& o : orthos) {
        const Result r = s().run(std::string("ortho v0.tif ") + o.rpc + " --out " + o.out + " " + grid);
        ASSERT_EQ(r.status, 0) << o.out << "\n" << r.err;
        ASSERT_TRUE(read_raster(s().path(o.out), &o.raster)) << o.out;
        ASSERT_EQ(o.raster.width, orthos[0].raster.width);
        ASSERT_EQ(o.raster.height, orthos[0].raster.height);
        ASSERT_GE(o.raster.width, 2 * kHalfWindow);
        for (int k = 0; k < 6; ++k) ASSERT_EQ(o.raster.gt[k], orthos[0].raster.gt[k]) << o.out;
        for (float v : o.raster.v) ASSERT_GT(v, 0) << o.out << ": nodata inside the footprint";
    }

    // Where the delivered model puts the centre pixel, and where it truly is.
    double lon_t, lat_t, h_t;
    ASSERT_TRUE(fixtures::on_terrain(views()[0].truth, 0.5 * kSide, 0.5 * kSide, &lon_t, &lat_t, &h_t));
    const double expected[2] = {(lon_t - lon) / kCell, -(lat_t - lat) / kCell};
    ASSERT_GT(std::hypot(expected[0], expected[1]), 2.0);

    double corrected[2], delivered[2];
    ASSERT_TRUE(shift_between(orthos[1].raster, orthos[0].raster, corrected));
    ASSERT_TRUE(shift_between(orthos[2].raster, orthos[0].raster, delivered));
    EXPECT_LT(std::hypot(corrected[0], corrected[1]), 0.03)
        << "corrected ortho off by " << corrected[0] << ", " << corrected[1] << " px";
    // The injected shift carried to the ground at the centre pixel only:
    // the relief (and the DEM's 10 m grid) bends it a little over the window.
    EXPECT_NEAR(delivered[0], expected[0], 0.25);
    EXPECT_NEAR(delivered[1], expected[1], 0.25);
}

#else

TEST(UserPath, NeedsTheCommandAndTheMatchingComponent) {
    GTEST_SKIP() << "this build has no vorrask command or no matching component";
}

#endif

}  // namespace

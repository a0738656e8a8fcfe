// The way to GDAL, run with GDAL's own tools where they are installed:
// models written by vorrask project in gdaltransform as in vorrask (after
// GDAL's half pixel), corrected models exported by adjust project in GDAL as
// the corrected model does in vorrask (within the fold error), and gdalwarp
// orthorectifies an image with them.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS && VORRASK_HAVE_GDAL
#include <gdal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "tool_process.h"

namespace {

using tooltest::Result;
using tooltest::Scratch;

bool have_gdal_tools() {
    return std::system("command -v gdaltransform >/dev/null 2>&1 && "
                       "command -v gdalwarp >/dev/null 2>&1") == 0;
}

// Runs a shell command in the scratch directory; its standard output.
std::string shell(const Scratch& dir, const std::string& command, int* status) {
    const std::string full = "cd '" + dir.path() + "' && " + command + " > .shell_out 2> .shell_err";
    const int raw = std::system(full.c_str());
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return tooltest::read_file(dir.path(".shell_out"));
}

std::vector<std::vector<double>> numbers(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<double> row;
        for (double v; words >> v;) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// "lon lat h" lines over 90% of a record's validity box.
std::string ground_points(const _rpc_2& r) {
    std::ostringstream o;
    o.precision(17);
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
            for (int k = 0; k <= 2; ++k)
                o << r.LONG_OFF + r.LONG_SCALE * 0.9 * (i / 2.0 - 1) << ' '
                  << r.LAT_OFF + r.LAT_SCALE * 0.9 * (j / 2.0 - 1) << ' '
                  << r.HEIGHT_OFF + r.HEIGHT_SCALE * (k - 1.0) << '\n';
    return o.str();
}

// A byte raster of the given size, zero but for a bright block of pixels
// [col0, col0 + 10) x [row0, row0 + 10).
void write_image(const std::string& path, int size, int col0, int row0) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, 1,
                                 GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr);
    std::vector<unsigned char> pixels(static_cast<size_t>(size) * size, 0);
    for (int r = row0; r < row0 + 10; ++r)
        for (int c = col0; c < col0 + 10; ++c) pixels[static_cast<size_t>(r) * size + c] = 255;
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, size, size, pixels.data(),
                           size, size, GDT_Byte, 0, 0),
              CE_None);
    GDALClose(ds);
}

// Centre of the bright pixels of an orthoimage, in its coordinates, and
// the size of its pixels.
bool bright_centre(const std::string& path, double* lon, double* lat, double* pixel) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return false;
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    const bool read = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, pixels.data(), w,
                                   h, GDT_Byte, 0, 0) == CE_None;
    GDALClose(ds);
    double sx = 0, sy = 0;
    int n = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (pixels[static_cast<size_t>(r) * w + c] > 127) sx += c + 0.5, sy += r + 0.5, ++n;
    if (!read || n == 0) return false;
    *lon = gt[0] + gt[1] * sx / n + gt[2] * sy / n;
    *lat = gt[3] + gt[4] * sx / n + gt[5] * sy / n;
    *pixel = std::hypot(gt[1], gt[5]);
    return true;
}

class GdalUserPath : public testing::Test {
protected:
    void SetUp() override {
        if (!have_gdal_tools()) GTEST_SKIP() << "GDAL's command-line tools are not installed";
    }
    Scratch scratch;
};

TEST_F(GdalUserPath, GdaltransformOnTheWrittenSidecarsAgreesWithProject) {
    struct Source {
        std::string path;
        _rpc_2 rpc;
    };
    std::vector<Source> sources;
    Source fixture{scratch.path("fixture.rpc"), fixtures::forward_view()};
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(fixture.path.c_str(), fixture.rpc), 1);
    sources.push_back(fixture);
    for (const char* file : {"ikonos_tasmania_rpc.txt", "orbview_rpc.txt", "geoeye_paris_rpc.txt"}) {
        Source s{fixtures::rpc_sample(file), {}};
        if (s.path.empty()) continue;
        ASSERT_EQ(CLASS_RFM().ReadRPCParameters(s.path.c_str(), &s.rpc), 1);
        sources.push_back(s);
    }
    write_image(scratch.path("image.tif"), 16, 0, 0);
    for (const Source& s : sources) {
        tooltest::write_file(scratch.path("points.txt"), ground_points(s.rpc));
        for (const char* format : {"rpc-txt", "rpb"}) {
            SCOPED_TRACE(s.path + " as " + format);
            const bool rpb = std::string(format) == "rpb";
            const std::string sidecar = rpb ? "image.RPB" : "image_RPC.TXT";
            std::remove(scratch.path("image.RPB").c_str());
            std::remove(scratch.path("image_RPC.TXT").c_str());
            const Result e = scratch.run("export '" + s.path + "' --format " + format + " --out " + sidecar);
            ASSERT_EQ(e.status, 0) << e.err;
            const Result v = scratch.run("project '" + s.path + "' --in points.txt");
            ASSERT_EQ(v.status, 0) << v.err;
            int status = 0;
            const std::string g = shell(scratch, "gdaltransform -i -rpc image.tif < points.txt", &status);
            ASSERT_EQ(status, 0);
            const auto ours = numbers(v.out), theirs = numbers(g);
            ASSERT_EQ(ours.size(), theirs.size());
            for (size_t i = 0; i < ours.size(); ++i) {
                EXPECT_NEAR(theirs[i][0] - 0.5, ours[i][0], 1e-6) << i;
                EXPECT_NEAR(theirs[i][1] - 0.5, ours[i][1], 1e-6) << i;
            }
        }
    }
}

// A vendor model in, adjust, corrected models out, then GDAL: gdaltransform
// and gdalwarp use the corrected model.
TEST_F(GdalUserPath, AdjustedModelsReachGdalwarp) {
    const std::string block = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block";
    // The sample block's models as plain vendor files.
    std::string images;
    for (int i = 0; i < 4; ++i) {
        const std::string n = "scene" + std::to_string(i) + "_rpc.txt";
        const Result e = scratch.run("export '" + block + "/image" + std::to_string(i) +
                                     ".rpc' --format rpc-txt --out " + n);
        ASSERT_EQ(e.status, 0) << e.err;
        images += " " + n;
    }
    // The block file names its images: the vendor files' names.
    std::string points = tooltest::read_file(block + "/block.csv");
    for (int i = 0; i < 4; ++i) {
        const std::string from = "image" + std::to_string(i) + ".rpc";
        points.replace(points.find(from), from.size(), "scene" + std::to_string(i) + "_rpc.txt");
    }
    tooltest::write_file(scratch.path("block.csv"), points);
    const Result a = scratch.run("adjust --quiet --model affine" + images +
                                 " --points block.csv --out adjusted --export-format rpc-txt");
    ASSERT_EQ(a.status, 0) << a.err;
    const size_t at = a.err.find("scene0_RPC.TXT: correction folded");
    ASSERT_NE(at, std::string::npos) << a.err;
    const double fold_error = std::atof(a.err.c_str() + a.err.find("error max ", at) + 10);
    EXPECT_LT(fold_error, 1e-3);

    // The corrected model in GDAL's transformer, against vorrask's corrected model.
    _rpc_2 corrected;
    ASSERT_EQ(CLASS_RFM().ReadRPCParameters(scratch.path("adjusted/scene0.rpc").c_str(),
                                            &corrected), 1);
    ASSERT_NE(corrected.CS0, 0);
    // The image in a folder of its own: GDAL would take the vendor's
    // scene0_rpc.txt beside it first.
    std::filesystem::create_directory(scratch.path("ortho"));
    write_image(scratch.path("ortho/scene0.tif"), 256, 100, 120);
    tooltest::write_file(scratch.path("ortho/scene0_RPC.TXT"),
                         tooltest::read_file(scratch.path("adjusted/scene0_RPC.TXT")));
    tooltest::write_file(scratch.path("points.txt"), ground_points(corrected));
    const Result v = scratch.run("project adjusted/scene0.rpc --in points.txt");
    ASSERT_EQ(v.status, 0) << v.err;
    int status = 0;
    const auto ours = numbers(v.out);
    const auto theirs = numbers(shell(scratch, "gdaltransform -i -rpc ortho/scene0.tif < points.txt", &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::hypot(theirs[i][0] - 0.5 - ours[i][0],
                                           theirs[i][1] - 0.5 - ours[i][1]));
    EXPECT_LE(worst, fold_error + 1e-6);

    // gdalwarp at a fixed height: the bright block lands where the corrected
    // model puts its centre, pixel centre (104.5, 124.5) in vorrask's convention.
    const double h = corrected.HEIGHT_OFF;
    shell(scratch, "gdalwarp -q -rpc -to RPC_HEIGHT=" + std::to_string(h) +
                       " -t_srs EPSG:4326 -r near ortho/scene0.tif ortho/ortho.tif", &status);
    ASSERT_EQ(status, 0) << tooltest::read_file(scratch.path(".shell_err"));
    double lon = 0, lat = 0, pixel = 0;
    ASSERT_TRUE(bright_centre(scratch.path("ortho/ortho.tif"), &lon, &lat, &pixel));
    const std::string centre = "104.5 124.5 " + std::to_string(h) + "\n";
    const auto want = numbers(scratch.run("locate adjusted/scene0.rpc", centre).out);
    const auto uncorrected = numbers(scratch.run("locate scene0_rpc.txt", centre).out);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(uncorrected.size(), 1u);
    const double cos_lat = std::cos(lat * M_PI / 180);
    auto off = [&](const std::vector<double>& p) {
        return std::hypot((p[0] - lon) * cos_lat, p[1] - lat) / pixel;
    };
    EXPECT_LT(off(want[0]), 1.0) << "orthoimage pixels from the corrected position";
    EXPECT_GT(off(uncorrected[0]), 10.0) << "the correction moved the image visibly";
}

// Rasters on the command line: read through GDAL, and the sidecar GDAL
// took the model from is an input too.
TEST(GdalRasterCommands, InfoReadsARasterAndExportKeepsItsSidecar) {
    Scratch scratch;
    _rpc_2 rpc = fixtures::forward_view();
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(scratch.path("m.rpc").c_str(), rpc), 1);
    write_image(scratch.path("image.tif"), 16, 0, 0);
    ASSERT_EQ(scratch.run("export m.rpc --format rpb --out image.RPB").status, 0);
    const std::string sidecar = tooltest::read_file(scratch.path("image.RPB"));
    Result r = scratch.run("info image.tif");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Format: gdal\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Image domain: samples 0 .. 15, lines 0 .. 15"), std::string::npos) << r.out;
    r = scratch.run("export image.tif --format rpb --out image.RPB");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a file the input was read from"), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::read_file(scratch.path("image.RPB")), sidecar);
    r = scratch.run("export image.tif --format rpc-txt --out copy_RPC.TXT");
    EXPECT_EQ(r.status, 0) << r.err;
    r = scratch.run("project image.tif --format gdal", "108.95 34.25 500\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, scratch.run("project m.rpc", "108.95 34.25 500\n").out);
}

}  // namespace

#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(GdalUserPath, NeedsTheCommandAndGdal) { GTEST_SKIP() << "built without the vorrask command or the GDAL component"; }
#endif

// vorrask match end to end: synthetic views of a textured terrain matched
// into a block file that vorrask adjust takes, its corrections compared
// with the injected ones; bad input named by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS && VORRASK_HAVE_MATCH
#include <gdal.h>

#include "fixtures/gdal_image.h"
#include "fixtures/gdal_terrain.h"
#include "fixtures/textured_scene.h"
#include "tool_process.h"
#endif

namespace {

#if VORRASK_HAVE_TOOLS && VORRASK_HAVE_MATCH

using tooltest::read_file;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::write_file;

// Side of the square views in pixels. The flat image in BadInputIsNamed has the same size, so it
// differs from a good view in content and not in dimensions.
constexpr int kSide = 256;
// Row j belongs to view j: first the shift in sample, then in line, in pixels.
// BlockAdjustsToTheInjectedShifts expects these numbers back as CS0 and CL0, with the sign
// unchanged.
const double kShift[3][2] = {{3.2, -1.7}, {-2.1, 4.4}, {0.6, 2.9}};

// Splits on every comma and knows no quoting. The tests recognise a row kind by its field count as
// well as by its first word, so empty fields have to be kept.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string x;
    while (std::getline(s, x, ',')) f.push_back(x);
    // getline returns nothing after a final comma, so the empty last field is added by hand:
    // "a,b," gives three fields. An empty line gives none.
    if (!line.empty() && line.back() == ',') f.push_back("");
    return f;
}

// A one-band image of a constant value (no RPC needed to fail on it).
void write_flat(const std::string& path, int w, int h, const _rpc_2& rpc) {
    // The GTiff driver can be looked up only once the drivers are registered. Calling this again
    // is harmless.
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), w, h, 1, GDT_UInt16, nullptr);
    ASSERT_NE(ds, nullptr);
    fixtures::set_rpc_metadata(ds, rpc);
    // Every pixel is equal, so the image has no texture to detect. The cast comes before the
    // product, which is therefore computed in size_t and not in int.
    std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * h, 1234);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, w, h, v.data(), w, h, GDT_UInt16, 0, 0),
              CE_None);
    // Closing writes out what GDAL still holds in its cache; the command, a separate process,
    // could otherwise read an incomplete file.
    GDALClose(ds);
}

// The three views are made once and shared by the suite. Tests must leave v0.tif to v2.tif and
// views() unchanged and use output names of their own, or the result would depend on the order in
// which they run.
class ToolMatch : public tooltest::SuiteScratch<ToolMatch> {
protected:
    static void SetUpTestSuite() {
        make();
        for (int j = 0; j < 3; ++j) {
            views().push_back(fixtures::scene_view(j, kSide, kSide, kShift[j][0], kShift[j][1]));
            ASSERT_TRUE(fixtures::write_scene_image(s().path("v" + std::to_string(j) + ".tif"), views()[j]));
        }
    }
    // Holds the models behind the image files, with view j at index j. The static lives inside the
    // function and is returned by reference, so what the suite setup appends is what each test
    // later reads.
    static std::vector<fixtures::SceneImage>& views() {
        static std::vector<fixtures::SceneImage> v;
        return v;
    }
};

// Runs match, turns a sample of its tie points into control points, hands the edited block to
// adjust and compares the corrections it writes with kShift.
TEST_F(ToolMatch, BlockAdjustsToTheInjectedShifts) {
    const Result m = s().run("match v0.tif v1.tif v2.tif --out block.csv --threads 2");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.err.find("by number of views: 2: "), std::string::npos) << m.err;
    EXPECT_NE(m.err.find(" 3: "), std::string::npos) << m.err;
    // Some tie points become control points at their true ground position:
    // the block then has a datum, and its shifts are the injected ones.
    std::istringstream in(read_file(s().path("block.csv")));
    std::ostringstream out;
    std::string line;
    int controls = 0, points = 0;
    // Starts as false, so an image row that is absent fails the check below just like one with the
    // wrong file name.
    bool image_rows_named[3] = {false, false, false};
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    // Filled in a pass of its own, so that a point row can find its measurement wherever that
    // stands in the file.
    std::map<std::string, std::vector<std::string>> first_measurement;
    for (const std::string& l : lines) {
        const std::vector<std::string> f = fields(l);
        // The test on "id" skips the header row, and the count keeps the first measurement of a
        // point when more follow.
        if (f.size() == 5 && f[0] == "measurement" && f[1] != "id" && !first_measurement.count(f[1]))
            first_measurement[f[1]] = f;
        if (f.size() == 3 && f[0] == "image" && f[1] != "index")
            image_rows_named[std::stoi(f[1])] = f[2] == "v" + f[1] + ".tif";
    }
    for (bool named : image_rows_named) EXPECT_TRUE(named);
    for (const std::string& l : lines) {
        std::vector<std::string> f = fields(l);
        // The counter moves only on point rows, because the conditions before it short-circuit.
        // Points 0, 97, 194 and 291 become control points, so the four required below need at
        // least 292 points.
        if (f.size() == 9 && f[0] == "point" && f[1] != "id" && points++ % 97 == 0) {
            const std::vector<std::string>& m0 = first_measurement.at(f[1]);
            const int image = std::stoi(m0[2]);
            double lon, lat, h;
            // The pixel is intersected with the terrain through the true model, not the delivered
            // one; control derived from the shifted model would hide the shift that adjust has to
            // find.
            ASSERT_TRUE(fixtures::on_terrain(views()[image].truth, std::stod(m0[3]), std::stod(m0[4]),
                                             &lon, &lat, &h));
            char row[256];
            // Latitude is written before longitude, the reverse of the order in which on_terrain
            // returns them. The row keeps the nine fields of the one it replaces.
            std::snprintf(row, sizeof(row), "point,%s,control,%.15f,%.15f,%.6f,1e-7,1e-7,0.02",
                          f[1].c_str(), lat, lon, h);
            out << row << "\n";
            ++controls;
        } else {
            out << l << "\n";
        }
    }
    ASSERT_GE(controls, 4);
    write_file(s().path("controlled.csv"), out.str());
    // The images are given in another order than in the block, so adjust has to pair them with the
    // image rows by name and not by position.
    const Result a = s().run("adjust --model shift v2.tif v0.tif v1.tif --points controlled.csv --out adj");
    ASSERT_EQ(a.status, 0) << a.err << a.out;
    for (int j = 0; j < 3; ++j) {
        _rpc_2 r;
        ASSERT_EQ(CLASS_RFM().ReadRPCParameters(s().path("adj/v" + std::to_string(j) + ".rpc").c_str(), &r), 1);
        // The tolerance is a tenth of a pixel: for image 0 the sample correction must lie between
        // 3.1 and 3.3.
        EXPECT_NEAR(r.CS0, kShift[j][0], 0.1) << "image " << j;
        EXPECT_NEAR(r.CL0, kShift[j][1], 0.1) << "image " << j;
    }
}

TEST_F(ToolMatch, TheBlockIsTheSameBytesForAnyThreadCount) {
    ASSERT_EQ(s().run("match v0.tif v1.tif v2.tif --out one.csv --threads 1 --quiet").status, 0);
    ASSERT_EQ(s().run("match v0.tif v1.tif v2.tif --out three.csv --threads 3 --quiet").status, 0);
    const std::string one = read_file(s().path("one.csv"));
    // Two empty files would also compare equal, so the block must first have real content.
    EXPECT_GT(one.size(), 1000u);
    EXPECT_EQ(one, read_file(s().path("three.csv")));
}

TEST_F(ToolMatch, ModelsFromRpcFilesAndAnImageThatSharesNoPoint) {
    // The third image's model is off by 300 pixels, beyond any search: it
    // gets no tie point, and the block is written for the other two.
    fixtures::SceneImage far = views()[2];
    // Changes a copy, so the shared views stay intact. An offset of 300 samples exceeds the whole
    // 256-pixel width of the view.
    far.delivered.SAMP_OFF += 300;
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(s().path("far.rpc").c_str(), far.delivered), 1);
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(s().path("m0.rpc").c_str(), views()[0].delivered), 1);
    ASSERT_EQ(CLASS_RFM().WriteRPCParameters(s().path("m1.rpc").c_str(), views()[1].delivered), 1);
    // The --rpc options follow the order of the images. The block then names the RPC files in its
    // image rows instead of the .tif files, which is why adjust is given m0.rpc and m1.rpc.
    const Result r = s().run("match v0.tif v1.tif v2.tif --rpc m0.rpc --rpc m1.rpc --rpc far.rpc "
                             "--out far.csv --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    // An image without tie points is reported but does not fail the run, and --quiet does not
    // suppress the message.
    EXPECT_NE(r.err.find("v2.tif shares no tie point"), std::string::npos) << r.err;
    const std::string block = read_file(s().path("far.csv"));
    EXPECT_NE(block.find("image,0,m0.rpc"), std::string::npos);
    EXPECT_NE(block.find("image,2,far.rpc"), std::string::npos);
    EXPECT_EQ(block.find("measurement,M0000001,2,"), std::string::npos);
    const Result a = s().run("adjust --model shift --floating m0.rpc m1.rpc --points far.csv --out adj_far");
    // Image 2 is measured nowhere: the block adjusts without its file.
    EXPECT_EQ(a.err.find("field file"), std::string::npos) << a.err;
    EXPECT_EQ(a.err.find("no image row"), std::string::npos) << a.err;
}

TEST_F(ToolMatch, DemGuidesTheSearch) {
    // The terrain on a grid of about 10 m over the views.
    const int n = fixtures::kSceneDemSide;
    const double* gt = fixtures::kSceneDemTransform;
    const std::vector<double> h = fixtures::scene_dem_heights();
    ASSERT_TRUE(fixtures::write_geotiff(s().path("dem.tif"), n, n, h, gt));
    const Result r = s().run("match v0.tif v1.tif --dem dem.tif --out dem.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    // Two images can form only one pair, so this count also shows that the overlap was found with
    // the DEM in use.
    EXPECT_NE(r.err.find("1 overlapping pair"), std::string::npos) << r.err;
    EXPECT_NE(read_file(s().path("dem.csv")).find("measurement,M0000001,1,"), std::string::npos);
}

TEST_F(ToolMatch, BadInputIsNamed) {
    fixtures::SceneImage elsewhere = views()[1];
    // 0.05 degrees of longitude is at most about 5.6 km on the ground, enough to part the
    // footprints of these small views.
    elsewhere.delivered.LONG_OFF += 0.05;
    ASSERT_TRUE(fixtures::write_scene_image(s().path("elsewhere.tif"), elsewhere));
    ASSERT_TRUE(fixtures::write_scene_image(s().path("norpc.tif"), views()[1], {}, false));
    write_flat(s().path("flat.tif"), kSide, kSide, views()[1].delivered);
    write_flat(s().path("tiny.tif"), 20, 20, views()[1].delivered);
    // A tiled image cut short: its last tiles cannot be read.
    fixtures::ImageFileOptions tiled;
    tiled.tiled = true;
    fixtures::SceneImage big = fixtures::scene_view(1, 600, 600, 0, 0);
    ASSERT_TRUE(fixtures::write_scene_image(s().path("cut.tif"), big, tiled));
    {
        // The whole file is read before it is overwritten. Multiplying first matters: 900 bytes
        // keep 600, whereas 2 / 3 on its own is 0 in integers.
        const std::string bytes = read_file(s().path("cut.tif"));
        write_file(s().path("cut.tif"), bytes.substr(0, bytes.size() * 2 / 3));
    }
    // Status 1 stands for input that fails while being used, status 2 for a command line that is
    // refused. The message is a fragment that must occur somewhere in stderr.
    struct Case {
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"match v0.tif norpc.tif --out x.csv", 1, "norpc.tif"},
        {"match v0.tif elsewhere.tif --out x.csv", 1, "no two of the images overlap"},
        {"match v0.tif flat.tif --out x.csv", 1, "flat.tif: no features found"},
        {"match v0.tif tiny.tif --out x.csv", 1, "tiny.tif: the image is too small"},
        {"match v0.tif cut.tif --out x.csv", 1, "cut.tif: cannot read the window"},
        {"match v0.tif missing.tif --out x.csv", 1, "missing.tif"},
        {"match v0.tif --out x.csv", 2, "two images or more"},
        {"match v0.tif v1.tif --out v1.tif", 2, "--out"},
        {"match v0.tif v1.tif --rpc a.rpc --out x.csv", 2, "one per image"},
        {"match v0.tif v1.tif --dem nodem.tif --out x.csv", 1, "nodem.tif"},
    };
    for (const Case& c : cases) {
        const Result r = s().run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // The cases share the name x.csv, so a block left behind by a failed run shows up here.
        EXPECT_TRUE(read_file(s().path("x.csv")).empty()) << c.args;
    }
    // The image given as output is left as it was.
    EXPECT_FALSE(read_file(s().path("v1.tif")).empty());
}

// A block of more images than the legacy point record's 64: a strip of
// small crops, each overlapping only its two neighbours.
TEST(ToolMatchStrip, BlockBeyondSixtyFourImagesMatchesNeighboursOnly) {
    // With a step of 110 and a width of 128, neighbours share 18 columns, while crops two apart
    // start 220 columns apart and share none.
    constexpr int kCount = 72, kWidth = 128, kHeight = 160, kStep = 110;
    Scratch s;
    const std::vector<fixtures::SceneImage> crops = fixtures::scene_strip(kCount, kWidth, kHeight, kStep);
    std::string names;
    for (int k = 0; k < kCount; ++k) {
        const std::string name = "c" + std::to_string(k) + ".tif";
        ASSERT_TRUE(fixtures::write_scene_image(s.path(name), crops[k]));
        names += name + " ";
    }
    // names already ends with a space, so --out can follow it directly.
    const Result r = s.run("match " + names + "--out strip.csv --threads 3 --details");
    ASSERT_EQ(r.status, 0) << r.err;
    // The pairs matched are the neighbours, every one of them with matches.
    EXPECT_NE(r.err.find(" " + std::to_string(kCount - 1) + " overlapping pairs"), std::string::npos) << r.err;
    // The newline and indent tie the match to the start of a details line, so the pair is not
    // found inside a longer number.
    for (int k = 0; k + 1 < kCount; ++k)
        EXPECT_NE(r.err.find("\n  " + std::to_string(k) + "-" + std::to_string(k + 1) + ": "), std::string::npos)
            << k;
    EXPECT_EQ(r.err.find(" shares no tie point"), std::string::npos) << r.err;
    // Measurements by point, in image order: the first is the reference.
    std::map<std::string, std::vector<std::vector<double>>> points;
    std::istringstream in(read_file(s.path("strip.csv")));
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = fields(line);
        if (f.size() == 5 && f[0] == "measurement" && f[1] != "id")
            points[f[1]].push_back({std::stod(f[2]), std::stod(f[3]), std::stod(f[4])});
    }
    std::vector<int> measured(kCount, 0);
    double sum = 0;
    std::size_t n = 0;
    for (auto& [id, m] : points) {
        // Vectors compare element by element, so sorting puts the lowest image number first, and
        // m[0] becomes the reference.
        std::sort(m.begin(), m.end());
        for (const std::vector<double>& v : m) ++measured[static_cast<int>(v[0])];
        const int ref = static_cast<int>(m[0][0]);
        for (std::size_t v = 1; v < m.size(); ++v) {
            const int image = static_cast<int>(m[v][0]);
            // Every later measurement must be in image ref + 1, so a point seen in three images
            // fails here, as does one measured twice in its reference image.
            ASSERT_EQ(image, ref + 1) << id << ": only neighbours overlap";
            double xs, ys;
            // Gives the place in the second crop that truly matches the reference pixel. The
            // distance from it is the error of the match itself, independent of any adjustment.
            ASSERT_TRUE(fixtures::true_partner(crops[ref], crops[image], m[0][1], m[0][2], &xs, &ys));
            const double e = std::hypot(m[v][1] - xs, m[v][2] - ys);
            EXPECT_LT(e, 0.5) << id << " in image " << image;
            sum += e * e, ++n;
        }
    }
    for (int k = 0; k < kCount; ++k) EXPECT_GT(measured[k], 10) << "image " << k;
    // Protects the division below when no pair was measured.
    ASSERT_GT(n, 0u);
    // Root mean square over all partners: errors of 0.03 and 0.04 give about 0.035 and pass. The
    // limit of 0.5 above catches a single bad match that this mean could hide.
    EXPECT_LT(std::sqrt(sum / n), 0.05) << n << " measurements";
    // The same block for another thread count; the summary stays short.
    const Result one = s.run("match " + names + "--out one.csv --threads 2");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_file(s.path("one.csv")), read_file(s.path("strip.csv")));
    // Without --details the 71 pairs must not be listed one by one, so fewer than 12 lines are
    // allowed.
    EXPECT_LT(std::count(one.err.begin(), one.err.end(), '\n'), 12) << one.err;
}

#else

TEST(ToolMatch, NeedsTheMatchingComponent) {
    GTEST_SKIP() << "built without the command or the matching component (OpenCV and GDAL)";
}

#endif

}  // namespace

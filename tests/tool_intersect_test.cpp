// vorrask intersect on blocks of any number of images, against the legacy
// SpaceIntersectionRMF called point by point with the point's own images
// (read here from the block file by the test itself), in every input and
// output form of the command.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rfm/vorrask.h"
#include "tool_process.h"

namespace {

using tooltest::read_file;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::write_file;

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, sep);) f.push_back(x);
    if (!line.empty() && line.back() == sep) f.emplace_back();
    return f;
}

bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// One point as the command writes it, or as the legacy call gives it.
struct Ground {
    std::string id;
    double lon = NAN, lat = NAN, h = NAN, sigma_h = NAN;
    int result = 0;
};

// What a block file and its RPC files give through the legacy call: the
// points in the order their ids first appear among the measurements, each
// intersected with the records of its own images in its rows' order.
std::vector<Ground> legacy_points(const std::string& block_text,
                                  const std::vector<std::string>& rpc_paths) {
    CLASS_RFM rfm;
    std::map<std::string, _rpc_2> by_name;  // file name -> record
    std::vector<_rpc_2> by_position;
    for (const std::string& path : rpc_paths) {
        _rpc_2 rpc;
        EXPECT_EQ(rfm.ReadRPCParameters(path.c_str(), &rpc), 1) << path;
        by_name[path.substr(path.find_last_of('/') + 1)] = rpc;
        by_position.push_back(rpc);
    }
    std::map<long, _rpc_2> by_index;
    struct Rays {
        std::vector<_rpc_2> rpc;
        std::vector<double> s, l;
    };
    std::vector<std::string> order;
    std::map<std::string, Rays> rays;
    std::istringstream in(block_text);
    bool image_header = false, measurement_header = false;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = split(line, ',');
        if (f.size() == 3 && f[0] == "image") {
            if (image_header) by_index[std::stol(f[1])] = by_name.at(f[2]);
            image_header = true;
        } else if (f.size() == 5 && f[0] == "measurement") {
            if (!measurement_header) {
                measurement_header = true;
                continue;
            }
            const long image = std::stol(f[2]);
            Rays& r = rays[f[1]];
            if (r.rpc.empty()) order.push_back(f[1]);
            r.rpc.push_back(by_index.empty() ? by_position.at(static_cast<size_t>(image))
                                             : by_index.at(image));
            r.s.push_back(std::strtod(f[3].c_str(), nullptr));
            r.l.push_back(std::strtod(f[4].c_str(), nullptr));
        }
    }
    std::vector<Ground> out;
    for (const std::string& id : order) {
        Rays& r = rays[id];
        Ground g;
        g.id = id;
        if (r.rpc.size() >= 2) {
            g.result = rfm.SpaceIntersectionRMF(static_cast<int>(r.rpc.size()), r.rpc.data(),
                                                r.s.data(), r.l.data(), &g.lon, &g.lat, &g.h,
                                                &g.sigma_h);
            if (!(std::isfinite(g.lon) && std::isfinite(g.lat) && std::isfinite(g.h)))
                g.lon = g.lat = g.h = g.sigma_h = NAN, g.result = 0;
        }
        out.push_back(g);
    }
    return out;
}

// The command's text (sep ' ', after its "#" header) or CSV (sep ',').
std::vector<Ground> parse_table(const std::string& text, char sep) {
    std::vector<Ground> out;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, sep);
        EXPECT_EQ(f.size(), 6u) << line;
        if (f.size() != 6) break;
        Ground g;
        g.id = f[0];
        g.lon = std::strtod(f[1].c_str(), nullptr);
        g.lat = std::strtod(f[2].c_str(), nullptr);
        g.h = std::strtod(f[3].c_str(), nullptr);
        g.sigma_h = std::strtod(f[4].c_str(), nullptr);
        g.result = std::atoi(f[5].c_str());
        out.push_back(g);
    }
    return out;
}

// The number after `key` in a GeoJSON feature line; NaN for null.
double json_number(const std::string& line, const std::string& key, size_t* at) {
    const size_t k = line.find(key, *at);
    if (k == std::string::npos) return NAN;
    const char* p = line.c_str() + k + key.size();
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    *at = static_cast<size_t>(end - line.c_str());
    return end == p ? NAN : v;
}

std::vector<Ground> parse_geojson(const std::string& text) {
    std::vector<Ground> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("{\"type\": \"Feature\"", 0) != 0) continue;
        Ground g;
        size_t at = 0;
        if (line.find("\"geometry\": null") == std::string::npos) {
            g.lon = json_number(line, "\"coordinates\": [", &at);
            g.lat = json_number(line, ", ", &at);
            g.h = json_number(line, ", ", &at);
        }
        const size_t id = line.find("\"id\": \"") + 7;
        g.id = line.substr(id, line.find('"', id) - id);
        g.sigma_h = json_number(line, "\"sigma_h\": ", &at);
        g.result = static_cast<int>(json_number(line, "\"result\": ", &at));
        out.push_back(g);
    }
    return out;
}

// Every point as the legacy call gives it, bit for bit; the geometry's
// coordinates where the point has them (GeoJSON writes null for NaN).
void expect_same(const std::vector<Ground>& got, const std::vector<Ground>& want,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
        const Ground &a = got[k], &b = want[k];
        ASSERT_EQ(a.id, b.id) << what << " point " << k;
        EXPECT_EQ(a.result, b.result) << what << " " << b.id;
        for (auto [x, y] : {std::pair{a.lon, b.lon}, {a.lat, b.lat}, {a.h, b.h}, {a.sigma_h, b.sigma_h}})
            EXPECT_TRUE(same_bits(x, y)) << what << " " << b.id << ": " << x << " vs " << y;
    }
}

// The RPC files of a directory in the shell's order of image*.rpc
// (image10.rpc before image2.rpc), so that only the image rows can pair
// them with their indices.
std::string shell_order(const Scratch& s, const std::string& dir, size_t images,
                        std::vector<std::string>* paths) {
    std::vector<std::string> names;
    for (size_t j = 0; j < images; ++j) names.push_back("image" + std::to_string(j) + ".rpc");
    std::sort(names.begin(), names.end());
    std::string args;
    for (const std::string& n : names) {
        args += dir + "/" + n + " ";
        paths->push_back(s.path(dir + "/" + n));
    }
    return args;
}

// A block of `images` images shared by the tests of this file: a grid of
// more than the legacy record's 64 images, each point in 3 to 8 of them.
class ToolIntersect : public tooltest::SuiteScratch<ToolIntersect> {
protected:
    static constexpr size_t kGridImages = 150;
    static void SetUpTestSuite() {
        make();
        const Result r = s().run("simulate --layout grid --images 150 --measurements-per-image 30 "
                                 "--seed 4 --out grid");
        ASSERT_EQ(r.status, 0) << r.err;
        const Result small = s().run("simulate --images 5 --points 200 --seed 11 --out small");
        ASSERT_EQ(small.status, 0) << small.err;
    }
};

TEST_F(ToolIntersect, GivesTheLegacyBitsInEveryFormForAnyNumberOfImages) {
    const std::string sample = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block";
    const struct {
        const char* name;
        std::string dir;  // as the command is given it (relative to the scratch directory)
        size_t images;
    } cases[] = {
        {"sample block", sample, 4},
        {"simulated block of 5 images", "small", 5},
        {"grid of 150 images", "grid", kGridImages},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        const std::string files = shell_order(s(), c.dir, c.images, &paths);
        if (c.dir == sample) {
            paths.clear();
            for (size_t j = 0; j < c.images; ++j)
                paths.push_back(sample + "/image" + std::to_string(j) + ".rpc");
        }
        const std::string block = c.dir + "/block.csv";
        const std::string block_path = c.dir == sample ? block : s().path(block);
        const std::vector<Ground> want = legacy_points(read_file(block_path), paths);
        ASSERT_GT(want.size(), 50u) << c.name;
        EXPECT_GT(std::count_if(want.begin(), want.end(), [](const Ground& g) { return g.result; }),
                  static_cast<long>(want.size() * 9 / 10))
            << c.name;

        const Result text = s().run("intersect " + files + "--points " + block);
        ASSERT_EQ(text.status, 0) << c.name << ": " << text.err;
        expect_same(parse_table(text.out, ' '), want, std::string(c.name) + ", text");

        // The block on standard input, on another thread count: the same bytes.
        const Result piped =
            s().shell("", "intersect " + files + "--points - --threads 3", "'" + block_path + "'");
        ASSERT_EQ(piped.status, 0) << c.name << ": " << piped.err;
        EXPECT_EQ(piped.out, text.out) << c.name;
        EXPECT_EQ(piped.err, text.err) << c.name;

        const Result csv = s().run("intersect " + files + "--points " + block + " --csv");
        ASSERT_EQ(csv.status, 0) << c.name << ": " << csv.err;
        EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "id,lon,lat,h,sigma_h,result");
        expect_same(parse_table(csv.out, ','), want, std::string(c.name) + ", CSV");

        const Result json = s().run("intersect " + files + "--points " + block + " --geojson");
        ASSERT_EQ(json.status, 0) << c.name << ": " << json.err;
        std::vector<Ground> want_json = want;
        for (Ground& g : want_json)
            if (!(std::isfinite(g.lon) && std::isfinite(g.lat) && std::isfinite(g.h)))
                g.lon = g.lat = g.h = NAN;
        expect_same(parse_geojson(json.out), want_json, std::string(c.name) + ", GeoJSON");
    }
}

TEST_F(ToolIntersect, PointsSeenInMoreImagesThanTheLegacyRecordHoldsComeOutRight) {
    // 100 images without image rows (index i is the i-th file): the sample
    // block's four views under 25 names each. One point measured in all of
    // them exactly, one in two, one in a single image.
    Scratch t;
    const std::string sample = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block/";
    CLASS_RFM rfm;
    std::vector<_rpc_2> views(4);
    for (size_t v = 0; v < 4; ++v)
        ASSERT_EQ(rfm.ReadRPCParameters((sample + "image" + std::to_string(v) + ".rpc").c_str(),
                                        &views[v]),
                  1);
    const _rpc_2& a = views[0];
    const double lon = a.LONG_OFF + 0.003, lat = a.LAT_OFF - 0.002, h = a.HEIGHT_OFF + 40;
    std::ostringstream block;
    block.precision(17);
    block << "measurement,id,image,sample,line\n";
    std::string files;
    std::vector<std::string> paths;
    for (size_t j = 0; j < 100; ++j) {
        const std::string name = "v" + std::to_string(j) + ".rpc";
        ASSERT_EQ(rfm.WriteRPCParameters(t.path(name).c_str(), views[j % 4]), 1);
        files += name + " ";
        paths.push_back(t.path(name));
        double sample_px = 0, line_px = 0;
        rfm.BackProjectionRMF(views[j % 4], &sample_px, &line_px, lon, lat, h);
        block << "measurement,ALL," << j << ',' << sample_px << ',' << line_px << '\n';
        if (j == 97 || j == 98) block << "measurement,TWO," << j << ',' << sample_px << ',' << line_px << '\n';
    }
    block << "measurement,ONE,99,100,200\n";
    write_file(t.path("b.csv"), block.str());

    const Result r = t.run("intersect " + files + "--points b.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Ground> got = parse_table(r.out, ' ');
    expect_same(got, legacy_points(block.str(), paths), "100 images");
    ASSERT_EQ(got.size(), 3u);
    for (size_t k : {0, 1}) {  // the closed form: the point the rays were cast from
        EXPECT_EQ(got[k].result, 1) << got[k].id;
        EXPECT_NEAR(got[k].lon, lon, 1e-9) << got[k].id;
        EXPECT_NEAR(got[k].lat, lat, 1e-9) << got[k].id;
        EXPECT_NEAR(got[k].h, h, 1e-4) << got[k].id;
    }
    EXPECT_EQ(got[2].id, "ONE");
    EXPECT_EQ(got[2].result, 0);
    EXPECT_EQ(r.err, "vorrask: 1 of 3 points not intersected (result 0)\n");
}

TEST_F(ToolIntersect, ReadsManyRpcFilesClosingEachOne) {
    // A descriptor kept open per RPC file would end the run before the
    // 150th under a limit of 32.
    std::vector<std::string> paths;
    const std::string files = shell_order(s(), "grid", kGridImages, &paths);
    const Result wide = s().run("intersect " + files + "--points grid/block.csv");
    ASSERT_EQ(wide.status, 0) << wide.err;
    const Result narrow = s().shell("ulimit -n 32 &&", "intersect " + files + "--points grid/block.csv",
                                    ".stdin");
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    EXPECT_EQ(narrow.out, wide.out);
}

TEST_F(ToolIntersect, RefusesBadInputOfLargeBlocksNamingFileLineAndField) {
    std::vector<std::string> paths;
    const std::string files = shell_order(s(), "grid", kGridImages, &paths);
    // The line of image 7's row, and the files without it.
    const std::string block = read_file(s().path("grid/block.csv"));
    long image7_line = 0, line_no = 0;
    for (const std::string& line : split(block, '\n')) {
        ++line_no;
        if (line == "image,7,image7.rpc") image7_line = line_no;
    }
    ASSERT_GT(image7_line, 0);
    std::string without7 = files;
    without7.erase(without7.find("grid/image7.rpc "), std::strlen("grid/image7.rpc "));

    write_file(s().path("beyond.csv"), "measurement,id,image,sample,line\n"
                                       "measurement,P,149,10,20\nmeasurement,P,150,10,20\n");
    write_file(s().path("field.csv"), "measurement,id,image,sample,line\n"
                                      "measurement,P,120,x,20\n");
    write_file(s().path("twice.csv"), "measurement,id,image,sample,line\n"
                                      "measurement,P,120,1,2\nmeasurement,P,120,1,3\n");
    const struct {
        std::string args, message;
    } cases[] = {
        {files + "--points beyond.csv",
         "vorrask: beyond.csv:3: field image \"150\": expected an image index below 150 (the "
         "number of RPC files)\n"},
        {files + "--points field.csv",
         "vorrask: field.csv:2: field sample \"x\": expected a sample in pixels\n"},
        {files + "--points twice.csv",
         "vorrask: twice.csv:3: field image \"120\": expected one measurement per point and "
         "image (point \"P\" has one in image 120 already)\n"},
        {without7 + "--points grid/block.csv",
         "vorrask: grid/block.csv:" + std::to_string(image7_line) +
             ": field file \"image7.rpc\": expected one of the RPC files on the command line "
             "(image 7 is measured)\n"},
        {files + "grid/missing.rpc --points grid/block.csv",
         "vorrask: file <grid/missing.rpc> does not exist; please check\n"},
    };
    for (const auto& c : cases) {
        const Result r = s().run("intersect " + c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "") << c.message;
    }
}

}  // namespace

#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolIntersect, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif

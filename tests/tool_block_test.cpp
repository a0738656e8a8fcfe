// The vorrask command's block workflows (simulate, intersect, adjust, demo),
// run end to end on small blocks.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tooltest::read_file;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::write_file;

// Returns the data rows of one record type, split at commas. The first row of each type is taken
// to be its header and dropped, so a text without headers would lose its first data row.
std::vector<std::vector<std::string>> csv_rows(const std::string& text, const std::string& type) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    bool header_seen = false;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        // getline keeps empty fields in the middle but gives none after a final comma: "a,,b" has
        // three fields, "a,b," only two. Callers that index the last columns have to rely on these
        // being filled or check the size.
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        // A blank line gives no fields at all, so the emptiness test has to come before f[0].
        if (f.empty() || f[0] != type) continue;
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        rows.push_back(f);
    }
    return rows;
}

// Reads the number at the start of the text and ignores what follows. Text without a number gives
// 0, so a missing value fails a check for > 0 but would pass one for < some limit.
double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// One small simulated block shared by the tests of this file.
class ToolBlock : public tooltest::SuiteScratch<ToolBlock> {
protected:
    // blk is made once and only read afterwards. The tests write their edited blocks and results
    // beside it under names of their own.
    static void SetUpTestSuite() {
        make();
        const Result r = s().run("simulate --images 3 --points 80 --seed 5 --out blk");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static std::string truth() { return read_file(s().path("blk/truth.csv")); }
    // In index order, so that an image index in the block is also the position on the command
    // line.
    static const char* images() { return "blk/image0.rpc blk/image1.rpc blk/image2.rpc"; }
};

// The same seed must give the same bytes, and another seed different ones. The second half
// matters: a simulator that ignored its seed would pass the first.
TEST_F(ToolBlock, SimulateIsDeterministicPerSeed) {
    ASSERT_EQ(s().run("simulate --images 3 --points 80 --seed 5 --out again").status, 0);
    ASSERT_EQ(s().run("simulate --images 3 --points 80 --seed 6 --out other").status, 0);
    for (const char* f : {"block.csv", "truth.csv", "image0.rpc", "image2.rpc"})
        EXPECT_EQ(read_file(s().path("blk/") + f), read_file(s().path("again/") + f)) << f;
    EXPECT_NE(read_file(s().path("blk/block.csv")), read_file(s().path("other/block.csv")));
    EXPECT_NE(read_file(s().path("blk/image0.rpc")), read_file(s().path("other/image0.rpc")));
}

TEST_F(ToolBlock, SimulatedImagesAreFittedRealisticRpcs) {
    const auto images = csv_rows(truth(), "image");
    ASSERT_EQ(images.size(), 3u);
    CLASS_RFM rfm;
    std::vector<double> pitches;
    for (const auto& f : images) {
        // Guards the indices up to 14 used below.
        ASSERT_EQ(f.size(), 15u);
        EXPECT_GE(num(f[3]), 500e3);  // altitude
        EXPECT_LE(num(f[3]), 700e3);
        EXPECT_GE(num(f[4]), 0.5);  // ground sample distance
        EXPECT_LE(num(f[4]), 1.0);
        pitches.push_back(num(f[6]));
        EXPECT_LT(num(f[13]), 0.001);  // fit rms on the check grid, pixels
        EXPECT_LT(num(f[14]), 0.005);  // fit max
        _rpc_2 rpc;
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("blk/" + f[2]).c_str(), &rpc), 1);
        // Numerator and denominator can be multiplied by a common factor without changing the
        // quotient; the constant term 1 fixes that factor.
        EXPECT_EQ(rpc.LINE_DEN_COEFF[0], 1.0);
        EXPECT_EQ(rpc.SAMP_DEN_COEFF[0], 1.0);
        // A normalised line n stands for LINE_OFF + LINE_SCALE * n, so n = 1 falls exactly on
        // 20000, the far edge of the image; likewise for the samples.
        EXPECT_EQ(rpc.LINE_OFF + rpc.LINE_SCALE, 20000.0);
        EXPECT_EQ(rpc.SAMP_OFF + rpc.SAMP_SCALE, 20000.0);
        EXPECT_EQ(rpc.CL0, 0.0);  // the bias is in the measurements, not the file
    }
    // The difference is signed, so the images also have to run from the smaller to the larger
    // pitch.
    EXPECT_GT(pitches.back() - pitches.front(), 20.0);  // a stereo spread of view angles
}

// Rebuilds every measurement from the true ground point and the injected bias. What is left over
// should be the noise alone.
TEST_F(ToolBlock, MeasurementsAreProjectionPlusInjectedBiasPlusNoise) {
    const std::string block = read_file(s().path("blk/block.csv"));
    const auto images = csv_rows(truth(), "image");
    // Maps a point id to its true lat, lon and h, in the order of the columns.
    std::map<std::string, std::vector<double>> truth_of;
    for (const auto& f : csv_rows(truth(), "point")) truth_of[f[1]] = {num(f[2]), num(f[3]), num(f[4])};
    CLASS_RFM rfm;
    // One model per image, in the order of the truth rows. The measurements' image index is used
    // directly as the index here, so this order has to be kept.
    std::vector<_rpc_2> rpcs(images.size());
    for (size_t j = 0; j < images.size(); ++j) {
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("blk/" + images[j][2]).c_str(), &rpcs[j]), 1);
        _rpc_2& r = rpcs[j];
        // The delivered files hold zero corrections. Putting the injected ones into the model
        // makes the projection below include the bias; without this the bias would be counted as
        // noise.
        r.CL0 = num(images[j][7]), r.CLS = num(images[j][8]), r.CLL = num(images[j][9]);
        r.CS0 = num(images[j][10]), r.CSS = num(images[j][11]), r.CSL = num(images[j][12]);
    }
    double sum = 0;
    size_t n = 0;
    size_t kinds[3] = {0, 0, 0};
    // Counts control points in 0, check points in 1 and all others, the tie points, in 2.
    for (const auto& p : csv_rows(block, "point"))
        ++kinds[p[2] == "control" ? 0 : p[2] == "check" ? 1 : 2];
    EXPECT_GT(kinds[0], 0u);
    EXPECT_GT(kinds[1], 0u);
    EXPECT_GT(kinds[2], kinds[0]);
    for (const auto& m : csv_rows(block, "measurement")) {
        // at() throws on an unknown id, where operator[] would add an empty vector that is then
        // read out of bounds.
        const std::vector<double>& g = truth_of.at(m[1]);
        double sample = 0, line = 0;
        // The projection takes longitude before latitude, while g holds latitude first, hence
        // g[1], g[0].
        rfm.BackProjectionRMF(rpcs[std::stoi(m[2])], &sample, &line, g[1], g[0], g[2]);
        sum += std::pow(num(m[3]) - sample, 2) + std::pow(num(m[4]) - line, 2);
        // Sample and line count as two values, so the root below is the noise of one coordinate,
        // not the length of the error vector, which would be larger by the square root of 2.
        n += 2;
    }
    // Keeps the division below from running on an empty block.
    ASSERT_GT(n, 0u);
    EXPECT_NEAR(std::sqrt(sum / n), 0.3, 0.05);  // the default noise, pixels
}

// The point is projected into both views without noise, so the intersection has to give it back
// almost exactly. It uses a directory of its own, as its files do not belong to the shared block.
TEST_F(ToolBlock, IntersectFindsThePointsAndMarksThoseItCannot) {
    Scratch t;
    CLASS_RFM rfm;
    const _rpc_2 a = fixtures::forward_view(), b = fixtures::backward_view();
    ASSERT_EQ(rfm.WriteRPCParameters(t.path("a.rpc").c_str(), a), 1);
    ASSERT_EQ(rfm.WriteRPCParameters(t.path("b.rpc").c_str(), b), 1);
    const double lon = a.LONG_OFF + 0.01, lat = a.LAT_OFF - 0.01, h = 420;
    double sa = 0, la = 0, sb = 0, lb = 0;
    rfm.BackProjectionRMF(a, &sa, &la, lon, lat, h);
    rfm.BackProjectionRMF(b, &sb, &lb, lon, lat, h);
    std::ostringstream csv;
    // 17 digits bring a double back unchanged. With the default of 6, a sample of 12345.678 would
    // be written as 12345.7, far too coarse for the tolerances below.
    csv.precision(17);
    // The rows of Q2 are apart and in reversed image order, so points must be gathered by id and
    // each measurement matched by its image index. The file has no point rows; intersect does not
    // need them.
    csv << "measurement,id,image,sample,line\n"
        << "measurement,Q2,1," << sb << ',' << lb << '\n'
        << "measurement,ONE,0,100,200\n"
        << "measurement,Q2,0," << sa << ',' << la << '\n';
    write_file(t.path("m.csv"), csv.str());
    const Result r = t.run("intersect a.rpc b.rpc --points m.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string header, id, rest;
    std::getline(out, header);
    EXPECT_EQ(header, "# id lon lat h sigma_h result");
    double x, y, z, sigma;
    int result;
    ASSERT_TRUE(out >> id >> x >> y >> z >> sigma >> result);
    EXPECT_EQ(id, "Q2");
    EXPECT_NEAR(x, lon, 1e-9);
    EXPECT_NEAR(y, lat, 1e-9);
    EXPECT_NEAR(z, h, 1e-4);
    EXPECT_LT(sigma, 1e-3);
    EXPECT_EQ(result, 1);
    // The extraction stopped right after the result, so the first getline only takes the rest of
    // that line and the second reads the row of ONE.
    std::getline(out, rest);
    std::getline(out, rest);
    // A single ray fixes no point. It keeps its row, with nan and result 0, and the command still
    // exits with 0 and a note on the error stream.
    EXPECT_EQ(rest, "ONE nan nan nan nan 0");
    EXPECT_EQ(r.err, "vorrask: 1 of 2 points not intersected (result 0)\n");

    // Two RPC files allow the indices 0 and 1, so 2 is the first one out of range. Such a row is
    // an error in the file and ends the run, unlike a point that merely cannot be intersected.
    write_file(t.path("bad.csv"), "measurement,id,image,sample,line\nmeasurement,Q,2,1,2\n");
    const Result bad = t.run("intersect a.rpc b.rpc --points bad.csv");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "vorrask: bad.csv:2: field image \"2\": expected an image index below 2 "
                       "(the number of RPC files)\n");
}

TEST_F(ToolBlock, AdjustRecoversTheInjectedCorrections) {
    const Result r = s().run(std::string("adjust --model affine ") + images() +
                          " --points blk/block.csv --out adj");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("affine adjustment: 3 images, 80 points"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("gross errors flagged: 0"), std::string::npos);
    // The console output is the summary followed by lines that begin with "wrote "; everything
    // before the first of them has to equal the file.
    EXPECT_EQ(read_file(s().path("adj/summary.txt")), r.out.substr(0, r.out.find("wrote ")));
    const auto images_truth = csv_rows(truth(), "image");
    CLASS_RFM rfm;
    std::string first_bar;
    for (size_t j = 0; j < 3; ++j) {
        _rpc_2 rpc;
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("adj/image" + std::to_string(j) + ".rpc").c_str(), &rpc), 1);
        // Truth columns 7 to 9 are CL0, CLS, CLL and 10 to 12 are CS0, CSS, CSL. The shifts must
        // agree to half a pixel. For CLL, 5e-5 over 20000 lines is 1 pixel at the far edge.
        EXPECT_NEAR(rpc.CL0, num(images_truth[j][7]), 0.5) << j;
        EXPECT_NEAR(rpc.CS0, num(images_truth[j][10]), 0.5) << j;
        EXPECT_NEAR(rpc.CLL, num(images_truth[j][9]), 5e-5) << j;
        const std::string svg = read_file(s().path("adj/residuals_image" + std::to_string(j) + ".svg"));
        // rfind with position 0 returns 0 only if the text begins with "<svg".
        EXPECT_EQ(svg.rfind("<svg", 0), 0u);
        EXPECT_NE(svg.find(">residual "), std::string::npos);  // the scale bar's label
        EXPECT_NE(svg.find("marker-end"), std::string::npos);  // the residual vectors
        EXPECT_NE(svg.find(">sample [px]<"), std::string::npos);  // labelled axes
        EXPECT_NE(svg.find(">line [px]<"), std::string::npos);
        // One scale for the whole block: every picture's bar says the same.
        const size_t at = svg.find(">residual ");
        // Cuts out the label from ">residual " up to " px", that is, the length the scale bar
        // stands for. The first image's label is kept and the others are compared with it.
        const std::string bar = svg.substr(at, svg.find(" px", at) - at);
        if (j == 0) first_bar = bar;
        EXPECT_EQ(bar, first_bar) << j;
    }
    const std::string overview = read_file(s().path("adj/overview.svg"));
    EXPECT_EQ(overview.rfind("<svg", 0), 0u);
    size_t footprints = 0;
    // The next search starts one character on, or it would find the same polygon for ever.
    for (size_t at = overview.find("<polygon"); at != std::string::npos; at = overview.find("<polygon", at + 1))
        ++footprints;
    EXPECT_EQ(footprints, 3u);  // one footprint per image
    EXPECT_NE(overview.find(">longitude [deg]<"), std::string::npos);
    const std::string pts = read_file(s().path("adj/points.csv"));
    EXPECT_EQ(pts.substr(0, pts.find('\n')), "id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h,gross_error");
    // The header and 80 points make 81 lines, each with its line break.
    EXPECT_EQ(std::count(pts.begin(), pts.end(), '\n'), 81);

    // The shift model writes shifts only; a vorrask directory is replaced.
    const Result shift = s().run(std::string("adjust --model shift ") + images() +
                              " --points blk/block.csv --out adj");
    ASSERT_EQ(shift.status, 0) << shift.err;
    _rpc_2 rpc;
    ASSERT_EQ(rfm.ReadRPCParameters(s().path("adj/image1.rpc").c_str(), &rpc), 1);
    // A looser limit than the 0.5 of the affine run: a pure shift also has to absorb the average
    // effect of the injected linear terms, which it cannot model.
    EXPECT_NEAR(rpc.CL0, num(images_truth[1][7]), 3.0);
    // Exactly zero, as the shift model does not estimate these terms.
    EXPECT_EQ(rpc.CLS, 0.0);
    EXPECT_EQ(rpc.CSL, 0.0);
}

// The value after "key": at or after `from` in a JSON text.
std::string json_value(const std::string& json, const std::string& key, size_t from = 0) {
    // A plain text search, not a JSON parser: it relies on the writer's form of one blank after
    // the colon, and it finds the first such key after `from`, in whatever object that lies.
    const size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return "";
    // The 4 covers the two quotes, the colon and the blank: "model": is 5 + 4 = 9 characters up to
    // its value.
    const size_t begin = at + key.size() + 4;
    // The value ends at the first comma, bracket, brace or line break. A string keeps its quotes,
    // so a model reads as "affine" with them, and of a list only the beginning comes back.
    return json.substr(begin, json.find_first_of(",}]\n", begin) - begin);
}

// The same numbers are compared across three places: the JSON report, the written RPC files and
// the printed summary.
TEST_F(ToolBlock, TheJsonReportHoldsWhatTheFilesAndTheSummarySay) {
    const Result r = s().run(std::string("adjust --model affine ") + images() +
                             " --points blk/block.csv --out rep --report-json rep.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = read_file(s().path("rep/summary.json"));
    EXPECT_EQ(read_file(s().path("rep.json")), json);
    const std::string parse = "/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                              s().path("rep.json");
    // Parsing with Python shows that the report is valid JSON, which the text searches below could
    // not tell. It is left out where the interpreter is not installed.
    if (fs::exists("/usr/bin/python3")) {
        EXPECT_EQ(std::system(parse.c_str()), 0) << json;
    }
    EXPECT_EQ(json_value(json, "model"), "\"affine\"");
    EXPECT_EQ(json_value(json, "floating"), "false");
    EXPECT_EQ(json_value(json, "sigma0_far_above_noise"), "false");
    // sigma0 as the summary prints it, to its four decimals.
    char printed[32];
    // The JSON value carries more digits than the summary, so it is rounded in the same way before
    // it is searched for.
    std::snprintf(printed, sizeof(printed), "sigma0 %.4f px", num(json_value(json, "sigma0_px")));
    EXPECT_NE(r.out.find(printed), std::string::npos) << printed;
    // The corrections are the written files' (to the digits the RPC layout
    // keeps), and each has a sigma.
    CLASS_RFM rfm;
    // Moves forward from image to image. Each lookup for image j starts here, as every image
    // repeats the same keys.
    size_t at = 0;
    for (int j = 0; j < 3; ++j) {
        at = json.find("\"index\": " + std::to_string(j), at);
        ASSERT_NE(at, std::string::npos);
        _rpc_2 rpc;
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("rep/image" + std::to_string(j) + ".rpc").c_str(), &rpc), 1);
        const double fields[6] = {rpc.CL0, rpc.CLS, rpc.CLL, rpc.CS0, rpc.CSS, rpc.CSL};
        const char* names[6] = {"CL0", "CLS", "CLL", "CS0", "CSS", "CSL"};
        // The sigmas repeat the names CL0 to CSL after the corrections, so the search for a sigma
        // has to start behind this key; from `at` it would find the correction.
        const size_t sigma_at = json.find("\"correction_sigma\"", at);
        for (int f = 0; f < 6; ++f) {
            // The tolerance is relative, so a field that is 0 in the file has to be 0 in the
            // report as well.
            EXPECT_NEAR(num(json_value(json, names[f], at)), fields[f], 1e-12 * std::fabs(fields[f]))
                << j << names[f];
            EXPECT_GT(num(json_value(json, names[f], sigma_at)), 0) << j << names[f];
        }
        EXPECT_GT(num(json_value(json, "measurements", at)), 0);
        // The adjustment has to improve each image, not just the block on average.
        EXPECT_LT(num(json_value(json, "rms_after_px", at)), num(json_value(json, "rms_before_px", at)));
    }
    // Every check point of the block is counted, with errors of a survey's size.
    const auto points = csv_rows(read_file(s().path("blk/block.csv")), "point");
    // Counted from the block itself, so the report's count is checked against the input and not
    // against another output.
    const long checks = std::count_if(points.begin(), points.end(),
                                      [](const std::vector<std::string>& p) { return p[2] == "check"; });
    // The keys east, north and up occur in more than one group, so the lookups below start from
    // here and then from the group's own name.
    const size_t cp = json.find("\"check_points\"");
    EXPECT_EQ(num(json_value(json, "count", cp)), checks);
    if (checks > 0) {
        EXPECT_LT(num(json_value(json, "up", json.find("rms_m", cp))), 5.0);
    }
    // json_value cuts a list at its first comma or bracket, so only the opening bracket can be
    // relied on.
    EXPECT_EQ(json_value(json, "gross_errors").substr(0, 1), "[");

    // summary.txt shows the same corrections, their sigmas and the
    // check-point errors, to the digits it prints.
    const std::string summary = read_file(s().path("rep/summary.txt"));
    // Returns the numbers between a label and the end of its line, stopping at the first word that
    // is not one. A missing label gives an empty list, which the size checks below turn into a
    // failure.
    auto numbers_after = [&](const std::string& label, size_t from) {
        std::vector<double> v;
        const size_t at = summary.find(label, from);
        if (at == std::string::npos) return v;
        const size_t from_at = at + label.size();
        std::istringstream row(summary.substr(from_at, summary.find('\n', from_at) - from_at));
        for (double x; row >> x;) v.push_back(x);
        return v;
    };
    const char* names[6] = {"CL0", "CLS", "CLL", "CS0", "CSS", "CSL"};
    // The search for image rows starts at the table's heading, so an equal pattern earlier in the
    // summary cannot be taken for a row.
    size_t row_at = summary.find("image         CL0");
    ASSERT_NE(row_at, std::string::npos) << summary;
    // Back to the start, as the loop above left it at the last image.
    at = 0;
    for (int j = 0; j < 3; ++j) {
        at = json.find("\"index\": " + std::to_string(j), at);
        const size_t sigma_at = json.find("\"correction_sigma\"", at);
        char label[16];
        // The line break and the width of 5 anchor the label to the start of a row: for image 1 it
        // is a line break, four blanks, "1" and two blanks.
        std::snprintf(label, sizeof(label), "\n%5d  ", j);
        row_at = summary.find(label, row_at);
        const std::vector<double> value = numbers_after(label, row_at);
        // An image's sigmas follow its corrections, so the first sigma row after row_at is the one
        // that belongs to it.
        const std::vector<double> sigma = numbers_after("\nsigma  ", row_at);
        ASSERT_EQ(value.size(), 6u) << summary;
        ASSERT_EQ(sigma.size(), 6u) << summary;
        for (int f = 0; f < 6; ++f) {
            // CL0 and CS0 with four decimals, the others with five digits.
            const double v = num(json_value(json, names[f], at)), sv = num(json_value(json, names[f], sigma_at));
            const bool shift = f == 0 || f == 3;
            // Printing rounds by at most half a unit of the last digit. That is 5e-5 for four
            // decimals, and for five significant digits at most 5e-5 of the value, as with 1.0000.
            // Positions 0 and 3 are CL0 and CS0.
            EXPECT_NEAR(value[f], v, shift ? 5e-5 : 5e-5 * std::fabs(v)) << j << names[f];
            EXPECT_NEAR(sigma[f], sv, shift ? 5e-5 : 5e-5 * std::fabs(sv)) << j << names[f];
        }
    }
    // Without check points there would be no error rows to compare, and the lookups below would
    // have nothing to find.
    ASSERT_GT(checks, 0);
    const std::vector<double> rms = numbers_after("\n  rms ", 0);
    const std::vector<double> largest = numbers_after("\n  largest ", 0);
    ASSERT_EQ(rms.size(), 3u) << summary;
    ASSERT_EQ(largest.size(), 3u) << summary;
    const char* axis[3] = {"east", "north", "up"};
    for (int c = 0; c < 3; ++c) {
        // Half a unit of the third decimal.
        EXPECT_NEAR(rms[c], num(json_value(json, axis[c], json.find("rms_m", cp))), 5e-4) << axis[c];
        EXPECT_NEAR(largest[c], num(json_value(json, axis[c], json.find("max_abs_m", cp))), 5e-4)
            << axis[c];
    }
    // The comma ends the number, so a count of 2 would not match a printed 25.
    EXPECT_NE(summary.find("check points: " + std::to_string(checks) + ","), std::string::npos) << summary;
}

// Residual plots are named after their images; two inputs of one stem
// take their positions after it.
TEST_F(ToolBlock, ResidualPlotsAreNamedAfterTheirImages) {
    // Without image rows, index i is the i-th file, whatever its name.
    std::string unnamed;
    // The image rows are dropped because they name image0.rpc and so on, which would not match the
    // files renamed here.
    std::istringstream in(read_file(s().path("blk/block.csv")));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("image,", 0) != 0) unnamed += line + "\n";
    write_file(s().path("plots_block.csv"), unnamed);
    for (const char* d : {"pa", "pb", "pc"}) fs::create_directories(s().path(d));
    // files[j] is given as image j and plots[j] is the name its picture must get, so the position
    // ties both together. The directories let two inputs share one file name.
    struct Case {
        const char* files[3];
        const char* plots[3];
    } cases[] = {
        {{"pa/left.rpc", "pb/right.rpc", "pc/nadir.rpc"},
         {"residuals_left.svg", "residuals_right.svg", "residuals_nadir.svg"}},
        {{"pa/scene.rpc", "pb/scene.rpc", "pc/nadir.rpc"},
         {"residuals_scene_0.svg", "residuals_scene_1.svg", "residuals_nadir.svg"}},
        // An index after a shared stem would meet a third image's stem:
        // every name takes its index.
        {{"pa/scene.rpc", "pb/scene.rpc", "pc/scene_1.rpc"},
         {"residuals_scene_0.svg", "residuals_scene_1.svg", "residuals_scene_1_2.svg"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string args;
        for (int j = 0; j < 3; ++j) {
            fs::copy_file(s().path("blk/image" + std::to_string(j) + ".rpc"), s().path(c.files[j]),
                          fs::copy_options::overwrite_existing);
            args += std::string(" ") + c.files[j];
        }
        // A new output directory per case, so pictures of an earlier case cannot be counted.
        const std::string out = "plots" + std::to_string(n++);
        const Result r = s().run("adjust --model shift" + args + " --points plots_block.csv --out " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(s().path(out)))
            if (e.path().filename().string().rfind("residuals_", 0) == 0)
                found.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so both lists are sorted. Comparing them whole
        // also catches a picture too many.
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected(c.plots, c.plots + 3);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.files[0] << " " << c.files[1] << " " << c.files[2];
        // Each picture says which image it shows.
        for (int j = 0; j < 3; ++j) {
            // Looked up by position, not in the sorted list: two swapped pictures would have the
            // right names but the wrong image in their title.
            const std::string svg = read_file(s().path(out + "/" + c.plots[j]));
            const std::string file = fs::path(c.files[j]).filename().string();
            EXPECT_NE(svg.find("image " + std::to_string(j) + " (" + file + ")"), std::string::npos)
                << c.plots[j];
        }
        fs::remove_all(s().path(c.files[0])), fs::remove_all(s().path(c.files[1])),
            fs::remove_all(s().path(c.files[2]));
    }
}

TEST_F(ToolBlock, GrossErrorsAreFlaggedInTheSummaryThePointsAndThePlot) {
    std::istringstream in(read_file(s().path("blk/block.csv")));
    std::string edited;
    bool moved = false;
    for (std::string line; std::getline(in, line);) {
        // The flag limits the change to the first measurement of C0001, so the other images still
        // hold the point and show which value is wrong.
        if (!moved && line.rfind("measurement,C0001,", 0) == 0) {
            const size_t last = line.rfind(',');
            // The line is the last field. 120 pixels are 400 times the simulated noise of 0.3, far
            // beyond what the shift could explain.
            line = line.substr(0, last + 1) + std::to_string(num(line.substr(last + 1)) + 120.0);
            moved = true;
        }
        edited += line + "\n";
    }
    // If the simulator named its points otherwise, nothing would have been changed and the run
    // would prove nothing.
    ASSERT_TRUE(moved);
    write_file(s().path("blunder.csv"), edited);
    const Result r = s().run(std::string("adjust --model shift ") + images() +
                             " --points blunder.csv --out blunder");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("gross errors flagged: 1 (C0001)"), std::string::npos) << r.out;
    const std::string points = read_file(s().path("blunder/points.csv"));
    const size_t row = points.find("\nC0001,");
    ASSERT_NE(row, std::string::npos);
    // The search starts one past `row`, which is itself a line break. The two characters before
    // the next one are the last column, gross_error, with its comma.
    EXPECT_EQ(points.substr(points.find('\n', row + 1) - 2, 2), ",1");
    bool red = false;
    for (int j = 0; j < 3; ++j) {
        const std::string svg = read_file(s().path("blunder/residuals_image" + std::to_string(j) + ".svg"));
        // One picture is enough, as only one image holds the wrong measurement. The following line
        // element is part of the pattern, so the colour alone does not count.
        red |= svg.find("fill=\"#d62728\"/><line") != std::string::npos;
    }
    EXPECT_TRUE(red);  // the flagged point is drawn in its own colour
}

TEST_F(ToolBlock, TiePointsWithoutCoordinatesStartFromTheirRays) {
    std::istringstream in(read_file(s().path("blk/block.csv")));
    std::string blanked;
    for (std::string line; std::getline(in, line);) {
        // The simulator's tie points have ids that begin with T, so this matches neither the
        // header nor control and check points.
        if (line.rfind("point,T", 0) == 0) {  // point,id,tie,lat,lon,h,...
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
            // Keeps the id and the kind and leaves the six columns lat to sigma_h empty. The
            // commas must stay, as a point row needs its nine fields.
            line = f[0] + "," + f[1] + "," + f[2] + ",,,,,,";
        }
        blanked += line + "\n";
    }
    write_file(s().path("blank.csv"), blanked);
    const Result r = s().run(std::string("adjust --model affine ") + images() +
                             " --points blank.csv --out blank");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto images_truth = csv_rows(truth(), "image");
    CLASS_RFM rfm;
    _rpc_2 rpc;
    ASSERT_EQ(rfm.ReadRPCParameters(s().path("blank/image2.rpc").c_str(), &rpc), 1);
    // The same half pixel as in the run with coordinates: starting from the rays must not cost
    // accuracy.
    EXPECT_NEAR(rpc.CL0, num(images_truth[2][7]), 0.5);
    EXPECT_NEAR(rpc.CS0, num(images_truth[2][10]), 0.5);
}

TEST_F(ToolBlock, AdjustRefusesBadBlocksAndWritesNothing) {
    const std::string head =
        "# two images\npoint,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n"
        "measurement,id,image,sample,line\n";
    const std::string good_point = "point,C1,control,34.25,108.95,500,1e-6,1e-6,0.5\n";
    // Each block has one fault and the whole message is compared, so the line, the field and the
    // quoted value all have to be right. For a tie point seen in one image, the line named is that
    // of the point row, not of its measurement.
    struct Case {
        std::string block;
        std::string message;
    } cases[] = {
        {head + "point,C1,survey,34.25,108.95,500,1e-6,1e-6,0.5\n",
         "b.csv:4: field kind \"survey\": expected control, tie or check"},
        {head + "point,C1,control,34.25,north,500,1e-6,1e-6,0.5\n",
         "b.csv:4: field lon \"north\": expected a longitude in degrees (-180 to 360)"},
        {head + "point,C1,control,34.25,108.95,500,1e-6,0,0.5\n",
         "b.csv:4: field sigma_lon \"0\": expected a positive standard deviation in degrees"},
        {head + "point,C1,control,34.25,108.95,500,1e-6,1e-6\n",
         "b.csv:4: 8 fields: expected 9 (point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h)"},
        {"point,id,kind,lat,lon,height\n", "b.csv:1: header \"point,id,kind,lat,lon,height\": "
                                           "expected \"point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\""},
        {head + good_point + good_point,
         "b.csv:5: field id \"C1\": expected a new point id (\"C1\" is already defined on line 4)"},
        {head + good_point + "measurement,C1,0,10,x\n", "b.csv:5: field line \"x\": expected a line in pixels"},
        {head + good_point + "measurement,C1,0,-99999,20\n",
         "b.csv:5: field sample \"-99999\": expected a measured sample (leave the row out instead)"},
        {head + good_point + "measurement,C2,0,10,20\n",
         "b.csv:5: field id \"C2\": expected the id of a point row"},
        {head + good_point + "measurement,C1,1,10,20\nmeasurement,C1,1,11,21\n",
         "b.csv:6: field image \"1\": expected one measurement per point and image (point \"C1\" "
         "has one in image 1 already)"},
        {head + good_point + "point,T1,tie,,,,,,\nmeasurement,C1,0,1,2\nmeasurement,T1,1,3,4\n",
         "b.csv:5: field id \"T1\": a tie point needs measurements in at least two images, found 1"},
        {head + "point,C 1,control,34.25,108.95,500,1e-6,1e-6,0.5\n",
         "b.csv:4: field id \"C 1\": expected a point id (no blanks)"},
        {head + "tiepoint,T1\n", "b.csv:4: field 1 \"tiepoint\": expected the record type point, measurement or image"},
    };
    Scratch t;
    CLASS_RFM rfm;
    ASSERT_EQ(rfm.WriteRPCParameters(t.path("a.rpc").c_str(), fixtures::forward_view()), 1);
    ASSERT_EQ(rfm.WriteRPCParameters(t.path("b.rpc").c_str(), fixtures::backward_view()), 1);
    // All cases use the same output name, so a directory left by any of them would show at once.
    for (const Case& c : cases) {
        write_file(t.path("b.csv"), c.block);
        const Result r = t.run("adjust --model shift a.rpc b.rpc --points b.csv --out out");
        EXPECT_EQ(r.status, 1) << c.block;
        EXPECT_EQ(r.err, "vorrask: " + c.message + "\n") << c.block;
        EXPECT_FALSE(fs::exists(t.path("out"))) << c.block;
    }
    // rfind returns 0 only for names that begin with ".out.", so other files in the directory do
    // not matter.
    for (const auto& entry : fs::directory_iterator(t.path()))  // no staging left behind
        EXPECT_NE(entry.path().filename().string().rfind(".out.", 0), 0u);

    // A directory the tool did not write is left alone.
    fs::create_directory(t.path("mine"));
    // Exit 2 and the prefix "vorrask adjust:" mark this as a wrong option, unlike the exit 1 of
    // the bad blocks above.
    write_file(t.path("mine/notes.txt"), "keep me");
    write_file(t.path("b.csv"), head + good_point);
    const Result r = t.run("adjust --model shift a.rpc b.rpc --points b.csv --out mine");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vorrask adjust: --out mine: exists and holds files not written by vorrask "
                     "(see vorrask adjust --help)\n");
    // Its content is read again, since a directory replaced by the output would have lost the
    // file.
    EXPECT_EQ(read_file(t.path("mine/notes.txt")), "keep me");
    const Result missing = t.run("adjust --model shift a.rpc gone.rpc --points b.csv --out out2");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vorrask: file <gone.rpc> does not exist; please check\n");
    EXPECT_FALSE(fs::exists(t.path("out2")));
}

TEST(ToolDemo, RunsTheSampleBlockAndImprovesTheCheckPoints) {
    Scratch t;
    const Result r = t.run("demo --out d");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text : {"shift adjustment: sigma0", "affine adjustment: sigma0", "injected",
                             "check points", "RPCs as delivered", "after shift", "after affine"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    for (const char* f : {"d/shift/residuals_image0.svg", "d/affine/residuals_image0.svg",
                          "d/affine/points.csv", "d/affine/summary.txt"})
        EXPECT_TRUE(fs::exists(t.path(f))) << f;
    // Takes the first number after a label in the printed table. A missing label gives NAN, so
    // both comparisons below fail instead of passing.
    auto horizontal_rms = [&](const std::string& label) {
        const size_t at = r.out.find(label);
        return at == std::string::npos ? NAN : num(r.out.substr(at + label.size()));
    };
    const double before = horizontal_rms("RPCs as delivered");
    const double after = horizontal_rms("after affine");
    // The first limit makes sure there was an error to remove; without it, a demo that injected
    // nothing would pass the second.
    EXPECT_GT(before, 1.0);  // metres: the injected bias
    EXPECT_LT(after, 0.5);
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolBlock, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif

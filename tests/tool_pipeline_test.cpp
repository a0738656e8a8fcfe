// The vorrask command's pipelines (project, locate, convert), run end to
// end: column handling, precision, and the messages for bad input.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "tool_process.h"

namespace {

using tooltest::Result;
using tooltest::Scratch;

// Keeps empty lines in the middle, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b". The tests can therefore compare line counts of input and output.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Splits on any run of blanks or tabs, so it loses the spacing. A test that cares about spacing
// has to look at the raw line.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Each test gets a scratch folder of its own with a.rpc in it, and the record read from that file,
// from which the expected values are computed through the library.
class ToolPipeline : public testing::Test {
protected:
    void SetUp() override {
        CLASS_RFM rfm;
        _rpc_2 rpc = fixtures::forward_view();
        rpc.CS0 = 2.5;  // the files' correction is applied
        rpc.CLL = 1e-4;
        ASSERT_EQ(rfm.WriteRPCParameters(scratch.path("a.rpc").c_str(), rpc), 1);
        // The file is read back instead of keeping rpc. Any rounding in the text then affects the
        // expected values and the command alike, which the exact comparisons below depend on.
        ASSERT_EQ(rfm.ReadRPCParameters(scratch.path("a.rpc").c_str(), &record), 1);
    }
    Scratch scratch;
    _rpc_2 record;
};

// Mixes a full line, an empty one, a comment and a line without height in one input, and expects
// one output line for each of them in the same order.
TEST_F(ToolPipeline, ProjectWritesFullPrecisionAndPassesExtraColumnsThrough) {
    const double lon = record.LONG_OFF + 0.01, lat = record.LAT_OFF - 0.02, h = 321.5;
    std::ostringstream in;
    // 17 significant digits carry a double through text unchanged; with fewer, the equality with
    // the library result below would fail.
    in.precision(17);
    in << lon << ' ' << lat << ' ' << h << " P1 extra  words\n"
       << "\n# a comment\n"
       << lon << '\t' << lat << '\n';  // no height: --height
    // The height option equals the height in the first line, so a height from the column and one
    // from the option must lead to the same sample.
    const Result r = scratch.run("project a.rpc --height 321.5", in.str());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), 4u);
    CLASS_RFM rfm;
    double s = 0, l = 0;
    rfm.BackProjectionRMF(record, &s, &l, lon, lat, h);
    const std::vector<std::string> w = words_of(out[0]);
    // Sample, line and the three extra words: the height column is used up and not written again.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(std::strtod(w[0].c_str(), nullptr), s);  // the very double
    EXPECT_EQ(std::strtod(w[1].c_str(), nullptr), l);
    // Compared on the raw line, because the two blanks between the words must survive.
    EXPECT_EQ(out[0].substr(out[0].find("P1")), "P1 extra  words");
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(out[2], "# a comment");
    EXPECT_EQ(out[3].substr(0, out[3].find(' ')), w[0]);
    EXPECT_EQ(r.err, "");
}

TEST_F(ToolPipeline, PrecisionGivesFixedDecimals) {
    // to_string gives only six decimals, which is enough here because the test looks at the format
    // and not at the values.
    const Result r = scratch.run("project a.rpc --precision 3",
                              std::to_string(record.LONG_OFF) + " " +
                                  std::to_string(record.LAT_OFF) + " 0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> w = words_of(r.out);
    ASSERT_EQ(w.size(), 2u);
    // Counts from the decimal point to the end: "12.345" has size 6 and its point at index 2,
    // which leaves 4, the point and three digits.
    for (const std::string& x : w) EXPECT_EQ(x.size() - x.find('.'), 4u) << x;
    EXPECT_EQ(scratch.run("project a.rpc --precision 40", "").status, 2);
}

// Projects a ground point with the library and lets the command bring it back, so the two
// directions are checked against each other.
TEST_F(ToolPipeline, LocateInvertsProject) {
    const double lon = record.LONG_OFF - 0.013, lat = record.LAT_OFF + 0.007;
    CLASS_RFM rfm;
    double s = 0, l = 0;
    rfm.BackProjectionRMF(record, &s, &l, lon, lat, 250.0);
    std::ostringstream in;
    in.precision(17);
    in << s << ' ' << l << " 250 keep\n" << s << ' ' << l << " keep too\n";
    // The first line has its own height. In the second the word "keep" stands where the height
    // would be; it is no number, so --height applies and the word is passed on as an extra column.
    const Result r = scratch.run("locate a.rpc --height 250", in.str());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u);
    for (const std::string& line : out) {
        const std::vector<std::string> w = words_of(line);
        ASSERT_GE(w.size(), 3u);
        // 1e-10 degrees is about a hundredth of a millimetre on the ground.
        EXPECT_NEAR(std::strtod(w[0].c_str(), nullptr), lon, 1e-10);
        EXPECT_NEAR(std::strtod(w[1].c_str(), nullptr), lat, 1e-10);
        EXPECT_EQ(w[2], "keep");
    }
}

TEST_F(ToolPipeline, MalformedLinesAreNamedByFileLineAndField) {
    scratch.run("", "");
    tooltest::write_file(scratch.path("points.txt"), "108.9 34.2 10\n108.9 north 10\n");
    // Lines and fields are counted from 1, and input from the pipe is called <stdin>. The value
    // 1e400 is too large for a double and is refused like a word.
    struct Case {
        const char* args;
        const char* input;
        const char* message;
    } cases[] = {
        {"project a.rpc", "1 2 3\n1 x 3\n",
         "vorrask: <stdin>:2: field 2 (latitude) \"x\": expected a number\n"},
        {"project a.rpc", "abc\n", "vorrask: <stdin>:1: field 1 (longitude) \"abc\": expected a number\n"},
        {"project a.rpc", "108.9\n", "vorrask: <stdin>:1: field 2 (latitude) is missing: expected a number\n"},
        {"project a.rpc", "108.9 34.2\n",
         "vorrask: <stdin>:1: field 3 (height) is missing: expected a number, or give --height\n"},
        {"project a.rpc --in points.txt", "",
         "vorrask: points.txt:2: field 2 (latitude) \"north\": expected a number\n"},
        {"locate a.rpc", "1e400 5\n", "vorrask: <stdin>:1: field 1 (sample) \"1e400\": expected a number\n"},
        {"convert --from utm:50 --to wgs84", "500000 x\n",
         "vorrask: <stdin>:1: field 2 (northing) \"x\": expected a number\n"},
    };
    for (const Case& c : cases) {
        const Result r = scratch.run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args << " / " << c.input;
        // The whole of stderr is compared, so the run must stop at the first bad field and add
        // nothing after it.
        EXPECT_EQ(r.err, c.message) << c.args << " / " << c.input;
    }
}

TEST_F(ToolPipeline, MissingFilesAreNamed) {
    Result r = scratch.run("project missing.rpc", "1 2 3\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorrask: file <missing.rpc> does not exist; please check\n");
    // A run that cannot load its model must leave stdout empty, so that a pipeline reading from it
    // gets no partial result.
    EXPECT_EQ(r.out, "");
    // A file no reader recognises: the line and field where the project's
    // layout stopped, and the containers that are accepted.
    tooltest::write_file(scratch.path("notes.txt"), "hello world\n");
    r = scratch.run("project notes.txt", "1 2 3\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("notes.txt: line 1: not an RPC file: no key and number for LINE_OFF"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Accepted: KEY: value RPC text"), std::string::npos) << r.err;
    // This option stands before the subcommand. It adds the library's own text as a second line
    // and leaves the first as it was.
    r = scratch.run("--original-messages project missing.rpc", "1 2 3\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorrask: file <missing.rpc> does not exist; please check\n"
                     "vorrask: (library message) 文件 <missing.rpc> 不存在，请检查！\n");
    r = scratch.run("project a.rpc --in nowhere/points.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorrask: nowhere/points.txt: cannot open: No such file or directory\n");
    // On POSIX systems a directory can be opened for reading, so a failed open alone would not
    // catch this case; it has a message of its own.
    r = scratch.run("project a.rpc --in .", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorrask: .: is a directory, expected a file\n");
}

// Covers mistakes in the command line itself, which end with status 2 where bad data ends with 1.
// p.csv is never created, so its cases also show that the usage error is reported ahead of the
// missing file.
TEST_F(ToolPipeline, UsageErrorsExitWithTwo) {
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"", "vorrask: expected a command: project locate intersect adjust convert simulate demo"},
        {"frobnicate", "vorrask: unknown command \"frobnicate\""},
        {"project", "vorrask project: expected one RPC file"},
        {"project a.rpc --bogus", "vorrask project: unknown option --bogus"},
        {"project a.rpc --height", "vorrask project: --height needs a value"},
        {"project a.rpc --height=tall", "vorrask project: --height \"tall\": expected a number"},
        {"convert --from wgs84 --to mars:1",
         "vorrask convert: --to \"mars:1\": unknown system, expected one of wgs84, utm:ZONE"},
        {"convert --from utm:61 --to wgs84",
         "vorrask convert: --from \"utm:61\": unknown system, expected utm:ZONE with ZONE 1..60"},
        {"convert --from cn2050-6:30 --to wgs84",
         "vorrask convert: --from \"cn2050-6:30\": unknown system, expected cn2050-6:ZONE with "
         "ZONE 13..23"},
        {"convert --to wgs84", "vorrask convert: --from is required"},
        {"adjust --model rigid a.rpc --points p.csv --out o",
         "vorrask adjust: --model \"rigid\": expected shift or affine"},
        {"intersect a.rpc --points p.csv", "vorrask intersect: expected at least 2 RPC files, got 1"},
        {"simulate --images 1 --out o", "vorrask simulate: --images \"1\": expected a whole number from 2 to 16"},
    };
    for (const Case& c : cases) {
        const Result r = scratch.run(c.args, "");
        EXPECT_EQ(r.status, 2) << c.args;
        // rfind with position 0 tests only the start of the text, so the message may go on after
        // the part given in the table.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << ": " << r.err;
        // The first newline must also be the last character. Empty output would slip through, as
        // npos equals 0 - 1 in size_t, but the check of the prefix above has already failed then.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST_F(ToolPipeline, EverySubcommandHasHelp) {
    for (const char* cmd : {"project", "locate", "intersect", "adjust", "convert", "simulate", "demo"}) {
        const Result r = scratch.run(std::string(cmd) + " --help");
        EXPECT_EQ(r.status, 0) << cmd;
        // Help that was asked for goes to stdout with status 0, unlike the usage errors, which go
        // to stderr.
        EXPECT_EQ(r.out.rfind(std::string("usage: vorrask ") + cmd, 0), 0u) << cmd << r.out;
    }
    // The general help must list each subcommand as an indented entry; the blanks around the name
    // keep a mere mention inside another word from counting.
    const Result r = scratch.run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* cmd : {"project", "locate", "intersect", "adjust", "convert", "simulate", "demo"})
        EXPECT_NE(r.out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd;
}

// Converts from WGS84 to each system and back. A negative UTM zone means the southern hemisphere,
// as in utm:-23 with a latitude of -23.5.
TEST_F(ToolPipeline, ConvertRoundTripsAndKeepsColumns) {
    struct Case {
        const char* system;
        const char* input;  // lon lat h
    } cases[] = {
        {"utm:50", "117.3 39.9 55.5"},
        {"utm:-23", "-45.2 -23.5 10"},
        {"cn2050-6:20", "116.4 39.9 50"},
        {"cn2050-3:39", "116.4 39.9 50"},
        {"cn2049-6:20", "116.4 39.9 50"},
        {"cn2049-3:39", "116.4 39.9 50"},
    };
    for (const Case& c : cases) {
        const Result to = scratch.run(std::string("convert --from wgs84 --to ") + c.system,
                                   std::string(c.input) + " id7\n");
        ASSERT_EQ(to.status, 0) << c.system << to.err;
        const std::vector<std::string> w = words_of(to.out);
        ASSERT_EQ(w.size(), 4u) << to.out;
        EXPECT_EQ(w[3], "id7");
        // The output of the first run is fed back untouched, extra column included, so the default
        // number format must be precise enough for the way back.
        const Result back = scratch.run(std::string("convert --from ") + c.system + " --to wgs84",
                                     to.out);
        ASSERT_EQ(back.status, 0) << c.system << back.err;
        const std::vector<std::string> b = words_of(back.out);
        const std::vector<std::string> in = words_of(c.input);
        ASSERT_EQ(b.size(), 4u);
        // Longitude and latitude are in degrees, where 1e-8 is about a millimetre. The height is
        // in metres and therefore has its own tolerance below.
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(std::strtod(b[i].c_str(), nullptr), std::strtod(in[i].c_str(), nullptr), 1e-8)
                << c.system;
        EXPECT_NEAR(std::strtod(b[2].c_str(), nullptr), std::strtod(in[2].c_str(), nullptr), 1e-3)
            << c.system;
        EXPECT_EQ(b[3], "id7");
    }
}

// Checks against fixed numbers, which a round trip cannot replace: an error made equally in both
// directions would cancel there.
TEST_F(ToolPipeline, ConvertGivesKnownCoordinates) {
    struct Case {
        const char* args;
        const char* input;
        // The tolerance for x and y is in the unit of the target system, so degrees in the first
        // case and metres in the others. Heights use a fixed 0.5 m for all cases.
        double x, y, z, tolerance_xy;
    } cases[] = {
        // The origin of zone 13 on datum 2049: the datum shift moves it off
        // the central meridian and the equator.
        {"--from cn2049-6:13 --to wgs84", "13500000 0 0", 75.00071, -0.00006, -79.0, 1e-5},
        // A central meridian on the equator, north and south.
        {"--from wgs84 --to utm:50", "117 0 12", 500000, 0, 12, 1e-6},
        {"--from wgs84 --to utm:-50", "117 -0.0 12", 500000, 10000000, 12, 1e-6},
    };
    // In the first case 13500000 is zone 13 followed by the false easting of 500000, and its
    // meridian is 6 * 13 - 3 = 75. In the UTM cases 117 is the meridian of zone 50, and the
    // southern zone adds a false northing of 10000000.
    for (const Case& c : cases) {
        const Result r = scratch.run(std::string("convert ") + c.args, std::string(c.input) + "\n");
        ASSERT_EQ(r.status, 0) << c.args << r.err;
        const std::vector<std::string> w = words_of(r.out);
        ASSERT_EQ(w.size(), 3u) << r.out;
        EXPECT_NEAR(std::strtod(w[0].c_str(), nullptr), c.x, c.tolerance_xy) << c.args;
        EXPECT_NEAR(std::strtod(w[1].c_str(), nullptr), c.y, c.tolerance_xy) << c.args;
        EXPECT_NEAR(std::strtod(w[2].c_str(), nullptr), c.z, 0.5) << c.args;
    }
    // National eastings carry the zone; map to map goes through WGS84 and a
    // missing height is 0.
    const Result n = scratch.run("convert --from wgs84 --to cn2050-6:20", "116.4 39.9\n");
    ASSERT_EQ(n.status, 0) << n.err;
    const std::vector<std::string> w = words_of(n.out);
    ASSERT_EQ(w.size(), 3u);
    // The integer division drops everything below a million: an easting such as 20448000 leaves
    // 20, the zone number.
    EXPECT_EQ(static_cast<long>(std::strtod(w[0].c_str(), nullptr)) / 1000000, 20);
    // Both ways to UTM are rounded to two decimals, so the tiny differences from the detour
    // through the national grid vanish and the texts can be compared as they are.
    const Result mm = scratch.run("convert --from cn2050-6:20 --to utm:50 --precision 2",
                                  w[0] + " " + w[1] + " " + w[2] + "\n");
    ASSERT_EQ(mm.status, 0) << mm.err;
    const Result direct = scratch.run("convert --from wgs84 --to utm:50 --precision 2", "116.4 39.9\n");
    EXPECT_EQ(mm.out, direct.out);
}

TEST_F(ToolPipeline, ConvertTakesEpsgCodesAndWarnsFarOutsideTheZone) {
    // EPSG names of the same systems give the same bytes; an easting of
    // 500000 is written as such, not as 5e+05.
    const Result epsg = scratch.run("convert --from EPSG:4326 --to EPSG:32750", "117 -10 0\n");
    const Result named = scratch.run("convert --from wgs84 --to utm:-50", "117 -10 0\n");
    ASSERT_EQ(epsg.status, 0) << epsg.err;
    EXPECT_EQ(epsg.out, named.out);
    // The blank after the number matters: it rules out 500000 followed by decimals as well as the
    // exponent form.
    EXPECT_EQ(epsg.out.rfind("500000 ", 0), 0u) << epsg.out;
    EXPECT_EQ(epsg.err, "");
    // The refusal counts as a usage error, so it ends with status 2 before any point is converted.
    const Result gk = scratch.run("convert --from wgs84 --to EPSG:4534", "117 30\n");
    EXPECT_EQ(gk.status, 2);
    EXPECT_NE(gk.err.find("national grids have no EPSG equivalent"), std::string::npos) << gk.err;
    // Written (the forward), 2.9 and 4 degrees from the meridian are fine,
    // 5.5 and 9 are counted; read (the inverse), 2.9 is fine and 9 counted.
    const Result far = scratch.run("convert --from wgs84 --to utm:33",
                                   "17.9 45\n19 45\n20.5 45\n24 45\n");
    // Points outside the span still get converted: the run succeeds, and the warning is the only
    // sign.
    ASSERT_EQ(far.status, 0) << far.err;
    EXPECT_NE(far.err.find("warning: 2 of 4 points lie beyond the span where the Transverse "
                           "Mercator series keeps within a millimetre"),
              std::string::npos)
        << far.err;
    const std::vector<std::string> w = words_of(far.out);
    // Four lines of three values in one list, so point i starts at w[3 * i].
    ASSERT_EQ(w.size(), 12u);
    // Sends back the fourth point from w[9] and the first from w[0], the farthest and the nearest,
    // so exactly one of the two must be counted.
    const Result back = scratch.run("convert --from utm:33 --to wgs84",
                                    w[9] + " " + w[10] + "\n" + w[0] + " " + w[1] + "\n");
    EXPECT_NE(back.err.find("warning: 1 of 2 points"), std::string::npos) << back.err;
}

// Only the labels are checked, as the values after them depend on how the command was built.
TEST_F(ToolPipeline, VersionNamesTheLibraryAndTheComponentsBuilt) {
    const Result r = scratch.run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vorrask ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("(library "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GDAL component: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Python module: "), std::string::npos) << r.out;
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolPipeline, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif

// The text pipelines of project, locate and convert on inputs of several
// chunks: the same bytes for any thread count, errors deep in the input,
// long fields, the pixel conventions, the counts of points the model does
// not cover, and standard output that cannot be written.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "tool_process.h"

namespace {

using tooltest::read_file;
using tooltest::Result;
using tooltest::write_file;

// Splits at '\n' only: a '\r' stays at the end of its line, and a final newline adds no empty
// line, so the size of the result is the number of terminated lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Seventeen significant digits are enough for a finite double to read back to the same bits, so
// the input files hold exactly the values the tests calculate with.
std::string full(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Compares representations, not values: 0 and -0 differ here although == calls them equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The input files are made once for the suite and shared by its tests. a.rpc, ground.txt and
// geo.txt must stay as SetUpTestSuite wrote them, so a test that needs other input writes it under
// a name of its own.
class ToolTextPipeline : public tooltest::SuiteScratch<ToolTextPipeline> {
protected:
    static void SetUpTestSuite() {
        make();
        CLASS_RFM rfm;
        _rpc_2 rpc = fixtures::forward_view();
        rpc.CS0 = 1.5;
        ASSERT_EQ(rfm.WriteRPCParameters(s().path("a.rpc").c_str(), rpc), 1);
        // The model is read back from the file, so rpc_ holds the numbers as the text of a.rpc
        // gives them. The command reads the same file, and the bit for bit comparisons below rest
        // on both sides starting from that text.
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("a.rpc").c_str(), &rpc_), 1);
        // About 6 MB of ground points over the validity box, with every kind
        // of line the pipelines know, so that several chunks run at once.
        std::string ground, geo;
        for (int i = 0; i < kLines; ++i) {
            // u and v sweep from -1 to just under 1 with the unrelated periods 1000 and 997: i =
            // 250 gives u = -0.5 and v = 753 / 498.5 - 1, about 0.51. The factors 0.9 and 0.5
            // below keep the points well inside the validity volume, so that project has nothing
            // to warn of.
            const double u = (i % 1000) / 500.0 - 1.0, v = ((i * 7) % 997) / 498.5 - 1.0;
            const double lon = rpc_.LONG_OFF + 0.9 * u * rpc_.LONG_SCALE;
            const double lat = rpc_.LAT_OFF + 0.9 * v * rpc_.LAT_SCALE;
            const double h = rpc_.HEIGHT_OFF + 0.5 * u * v * rpc_.HEIGHT_SCALE;
            // Each case writes exactly one line, so line i of the file, counted from 0, is of kind
            // i % 50. The thread count test finds the kind of a line from its index alone, and has
            // to change along with these cases.
            switch (i % 50) {
                case 7: ground += "# comment " + std::to_string(i) + "\n"; break;
                case 8: ground += "\n"; break;
                case 9: ground += "  \t\r\n"; break;
                case 10: ground += full(lon) + "\t" + full(lat) + "\r\n"; break;  // --height
                default:
                    // The two spaces before "rest" show whether the text after the numbers is
                    // passed on byte for byte.
                    ground += full(lon) + " " + full(lat) + " " + full(h) + " id" + std::to_string(i) +
                              "  rest\n";
            }
            // Longitudes run from 114 to just under 120 degrees and latitudes from 20 to just
            // under 50. Every third line, where i % 3 is 0, has no height, so lines of two and of
            // three numbers are mixed.
            geo += full(114.0 + 6.0 * (i % 613) / 613.0) + " " + full(20.0 + 30.0 * (i % 389) / 389.0) +
                   (i % 3 ? " " + full(i % 1000) : "") + "\n";
        }
        write_file(s().path("ground.txt"), ground);
        write_file(s().path("geo.txt"), geo);
        // Character device 1, 7 is Linux's /dev/full, where a write fails with "No space left on
        // device". Making a node needs privileges, so a failure here is only remembered, and the
        // tests go on without the device.
        full_device_ = mknod(s().path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    }
    static constexpr int kLines = 150000;
    static _rpc_2 rpc_;
    static bool full_device_;
};
_rpc_2 ToolTextPipeline::rpc_;
bool ToolTextPipeline::full_device_ = false;

// The output of a single thread is the reference. Other thread counts, given by the environment or
// by the option, and line buffering must reproduce it byte for byte; then a sample of its lines is
// compared with the library called directly.
TEST_F(ToolTextPipeline, SameBytesForAnyThreadCountAndTheLibrarysBits) {
    const char* commands[] = {"project a.rpc --height 100 --in ground.txt",
                              "convert --from wgs84 --to cn2050-6:20 --in geo.txt"};
    for (const char* args : commands) {
        SCOPED_TRACE(args);
        const Result one = s().shell("", std::string(args) + " --threads 1", "/dev/null");
        ASSERT_EQ(one.status, 0) << one.err;
        // Empty because every point of both files lies where the command has no warning to give.
        EXPECT_EQ(one.err, "");
        // The first argument of shell() goes in front of the command, so these set a variable for
        // that one run; "" leaves the thread count to the command.
        for (const char* env : {"VORRASK_THREADS=4", "VORRASK_THREADS=3", ""}) {
            const Result many = s().shell(env, args, "/dev/null");
            ASSERT_EQ(many.status, 0) << many.err;
            // Compared inside EXPECT_TRUE so that a failure does not print two outputs of several
            // megabytes.
            EXPECT_TRUE(many.out == one.out) << env;
        }
        const Result four = s().shell("", std::string(args) + " --threads 4", "/dev/null");
        EXPECT_TRUE(four.out == one.out);
        const Result lines = s().shell("", std::string(args) + " --line-buffered", "/dev/null");
        EXPECT_TRUE(lines.out == one.out);
    }

    // Point by point the numbers are the library's, and every other line
    // is where it was.
    const Result r = s().shell("", "project a.rpc --height 100 --in ground.txt --threads 4",
                               "/dev/null");
    const std::vector<std::string> in = lines_of(read_file(s().path("ground.txt")));
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), in.size());
    CLASS_RFM rfm;
    long checked = 0;
    // The step varies from 1 to 89, so the sample does not settle on one kind of line: it visits
    // 0, 1, 3, 7, 15, 31, 63, 127 and so on, about one line in 32.
    for (std::size_t i = 0; i < in.size(); i += 1 + i % 89) {
        // Comments, empty lines and blank lines come out as they went in, except that a line end
        // of "\r\n" becomes "\n": "  \t\r" is expected back as "  \t".
        if (i % 50 >= 7 && i % 50 <= 9) {
            std::string expected = in[i];
            if (!expected.empty() && expected.back() == '\r') expected.pop_back();
            EXPECT_EQ(out[i], expected) << i;
            continue;
        }
        // h starts at the value of --height. On a line of kind 10 sscanf fills only lon and lat,
        // and h keeps the 100 that the command uses there too.
        double lon = 0, lat = 0, h = 100;
        std::sscanf(in[i].c_str(), "%lf %lf %lf", &lon, &lat, &h);
        double sample = 0, line = 0;
        rfm.BackProjectionRMF(rpc_, &sample, &line, lon, lat, h);
        double os = 0, ol = 0;
        ASSERT_EQ(std::sscanf(out[i].c_str(), "%lf %lf", &os, &ol), 2) << out[i];
        // Holds only if the command prints enough digits for its text to read back to the very
        // double the library computed.
        EXPECT_TRUE(same_bits(os, sample) && same_bits(ol, line)) << i << ": " << out[i];
        // Kind 10 has no id; the kinds after it all do.
        if (i % 50 > 10) {
            EXPECT_NE(out[i].find(" id" + std::to_string(i) + "  rest"), std::string::npos);
        }
        ++checked;
    }
    // Guards against a loop that compares next to nothing and so passes.
    EXPECT_GT(checked, 1000);
}

TEST_F(ToolTextPipeline, AnErrorDeepInTheInputNamesItsLineAfterTheLinesBefore) {
    std::string text;
    for (int i = 1; i < 100000; ++i) text += "116.4 39.9 " + std::to_string(i) + "\n";
    text += "116.4 39,9 0\n116.4 39.9 0\n";
    write_file(s().path("bad.txt"), text);
    for (const char* threads : {"1", "4", "4 --line-buffered"}) {
        const Result r = s().shell("", std::string("convert --from wgs84 --to utm:50 --in bad.txt --threads ") +
                                           threads, "/dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorrask: bad.txt:100000: field 2 (latitude) \"39,9\": expected a number\n");
        EXPECT_EQ(lines_of(r.out).size(), 99999u) << threads;
    }
}

TEST_F(ToolTextPipeline, AHugeBadFieldIsQuotedByItsStartOnly) {
    std::string text = "108.9 34.2 10\n";
    text += "108.9 ";
    // 100 << 20 is 104857600 digits, and the "x" that follows makes the field 104857601 bytes, the
    // size the message must give after quoting the first 32.
    text.append(std::size_t(100) << 20, '7');
    text += "x 10\n";
    write_file(s().path("huge.txt"), text);
    // Lets go of the 100 MB string before the command, which has to read the same field, is
    // started.
    text.clear();
    text.shrink_to_fit();
    const Result r = s().shell("", "project a.rpc --threads 2", "huge.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorrask: <stdin>:2: field 2 (latitude) \"" + std::string(32, '7') +
                         "...\" (104857601 bytes): expected a number\n");
    EXPECT_EQ(lines_of(r.out).size(), 1u);
}

TEST_F(ToolTextPipeline, GdalPixelsArePixelCornersHalfAPixelOn) {
    const double lon = rpc_.LONG_OFF + 0.01, lat = rpc_.LAT_OFF - 0.02, h = 123.0;
    write_file(s().path("p.txt"), full(lon) + " " + full(lat) + " " + full(h) + "\n");
    const Result rpc = s().shell("", "project a.rpc", "p.txt");
    const Result gdal = s().shell("", "project a.rpc --pixel gdal", "p.txt");
    ASSERT_EQ(gdal.status, 0) << gdal.err;
    double s0, l0, s1, l1;
    ASSERT_EQ(std::sscanf(rpc.out.c_str(), "%lf %lf", &s0, &l0), 2);
    ASSERT_EQ(std::sscanf(gdal.out.c_str(), "%lf %lf", &s1, &l1), 2);
    // Equal to the last bit, so the half pixel has to be added to the double itself and not to a
    // rounded text of it.
    EXPECT_TRUE(same_bits(s1, s0 + 0.5) && same_bits(l1, l0 + 0.5));

    // locate in GDAL's pixels of (s + 0.5, l + 0.5) is locate of (s, l).
    write_file(s().path("i.txt"), "1234.25 987.5 300\n");
    // These are the pixels of i.txt plus 0.5. All four values are exact in binary, so taking the
    // half off again loses nothing and the two outputs can be compared as text.
    write_file(s().path("ig.txt"), "1234.75 988 300\n");
    const Result a = s().shell("", "locate a.rpc", "i.txt");
    const Result b = s().shell("", "locate a.rpc --pixel gdal", "ig.txt");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);

    const Result bad = s().shell("", "project a.rpc --pixel corner", "p.txt");
    // A wrong option value ends with status 2, unlike bad input data, which ends with 1. Only the
    // start of the message is fixed here, which leaves the command free to add more after it.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("vorrask project: --pixel \"corner\": expected rpc or gdal", 0), 0u) << bad.err;
    const Result threads = s().shell("", "convert --from wgs84 --to utm:50 --threads 0", "p.txt");
    EXPECT_EQ(threads.status, 2);
}

TEST_F(ToolTextPipeline, PointsTheModelDoesNotCoverAreCountedOnStandardError) {
    // Inside, just inside the margin, well outside in longitude and in height.
    const double lon = rpc_.LONG_OFF, lat = rpc_.LAT_OFF, h = rpc_.HEIGHT_OFF;
    write_file(s().path("o.txt"),
               full(lon) + " " + full(lat) + " " + full(h) + "\n" +
                   full(lon + 1.05 * rpc_.LONG_SCALE) + " " + full(lat) + " " + full(h) + "\n" +
                   full(lon + 10 * rpc_.LONG_SCALE) + " " + full(lat) + " " + full(h) + "\n" +
                   full(lon) + " " + full(lat) + " " + full(h + 5 * rpc_.HEIGHT_SCALE) + "\n");
    // The second point, at 1.05 scales, is within the margin of 1.1; those at 10 scales in
    // longitude and 5 in height are not, hence 2 of 4. A warning changes neither the status nor
    // the number of output lines.
    const Result p = s().shell("", "project a.rpc", "o.txt");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(lines_of(p.out).size(), 4u);
    EXPECT_EQ(p.err, "vorrask: warning: 2 of 4 ground points lie outside the RPC's validity volume "
                     "(offset +- 1.1 scale): their results are extrapolations\n");

    // Far outside the image the ray misses the surface: not a number.
    write_file(s().path("far.txt"), full(rpc_.SAMP_OFF) + " " + full(rpc_.LINE_OFF) + " 0\n" +
                                        "1e9 5000 0\n-3e7 4e7 0\n");
    // Both warnings are expected in the same run, so each is searched for instead of comparing the
    // whole of standard error.
    const Result l = s().shell("", "locate a.rpc", "far.txt");
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.err.find("vorrask: warning: 2 of 3 image points lie outside the image"),
              std::string::npos) << l.err;
    EXPECT_NE(l.err.find("vorrask: warning: 2 of 3 results are not finite numbers"),
              std::string::npos) << l.err;
}

// Numbers are read to the double from_chars gives, whatever their form,
// and written as text that reads back to it: wgs84 to wgs84 passes every
// number through unchanged.
TEST_F(ToolTextPipeline, NumbersReadAsFromCharsAndReadBackToTheSameDouble) {
    // A fixed start value gives the same numbers on every run, so a failure can be repeated.
    std::uint64_t state = 99;
    auto next = [&] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
    // The edges of the number syntax and of the double range: signed zeros, digits missing on one
    // side of the point, a leading plus, 2^53 + 1, which lies halfway between two doubles, the
    // largest finite double and the smallest subnormal.
    const char* fixed[] = {"0", "-0", "0.0", "5.", "-.5", "+7.25", "1e5", "1E-22", "1e23",
                           "9007199254740993", "123456789012345678901", "0.000000000000000000000000001",
                           "00012.500", "1.7976931348623157e308", "4.9e-324", "3.14159265358979323846"};
    std::vector<std::string> numbers(std::begin(fixed), std::end(fixed));
    for (int i = 0; i < 30000; ++i) {
        char b[64];
        // The top 53 bits divided by 2^53 give a u from 0 to just under 1.
        const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
        // In turn: degrees from -180 to 180 with up to 15 decimals, values within 1e7 of zero with
        // 1 to 17 significant digits, and tiny values in exponent form.
        switch (i % 3) {
            case 0: std::snprintf(b, sizeof b, "%.*f", static_cast<int>(next() % 16), 360 * u - 180); break;
            case 1: std::snprintf(b, sizeof b, "%.*g", static_cast<int>(1 + next() % 17), 2e7 * u - 1e7); break;
            default: std::snprintf(b, sizeof b, "%.*e", static_cast<int>(next() % 20), u * 1e-12);
        }
        numbers.push_back(b);
    }
    // Every input line takes three numbers, so the remainder is dropped: 16 + 30000 = 30016
    // becomes 30015.
    numbers.resize(numbers.size() / 3 * 3);
    std::string in;
    for (std::size_t i = 0; i < numbers.size(); i += 3)
        in += numbers[i] + " " + numbers[i + 1] + " " + numbers[i + 2] + "\n";
    write_file(s().path("numbers.txt"), in);
    const Result r = s().shell("", "convert --from wgs84 --to wgs84", "numbers.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // from_chars does not accept a leading '+', so it is stepped over; without that "+7.25" would
    // be left at 0.
    auto read = [](const std::string& t) {
        const char* first = t.c_str() + (t[0] == '+');
        double v = 0;
        std::from_chars(first, t.c_str() + t.size(), v);
        return v;
    };
    std::istringstream out(r.out);
    long wrong = 0;
    for (const std::string& t : numbers) {
        std::string written;
        ASSERT_TRUE(static_cast<bool>(out >> written));
        wrong += !same_bits(read(written), read(t));
        // Only the first mismatch is printed, and later ones are just counted, so a general fault
        // does not flood the log.
        if (wrong == 1 && !same_bits(read(written), read(t))) ADD_FAILURE() << t << " -> " << written;
    }
    EXPECT_EQ(wrong, 0);
}

// Coordinates no point has (a swapped latitude and longitude, an easting
// of 1e9, a northing beyond the pole) are written as nan, line for line,
// and counted on standard error; the other lines are converted.
const struct {
    // In each input the first line is good and all the others are impossible; the test relies on
    // that order.
    const char* args;
    const char* input;
    const char* warning;
} kImpossibleInputs[] = {
    {"convert --from wgs84 --to utm:55", "147.2588 -34.25\n147.2588 134.25 7 id\n",
     "vorrask: warning: 1 of 2 points have a latitude beyond +-90 degrees (longitude and "
     "latitude swapped?): written as nan\n"},
    {"convert --from utm:55 --to wgs84", "500000 4e6\n1e9 5e6\n1e308 1e308\n500000 -1.1e7\n",
     "vorrask: warning: 3 of 4 points lie beyond the reach of utm:55 (an easting beyond the "
     "projection's, or a northing beyond the pole): written as nan\n"},
    {"convert --from cn2050-6:20 --to utm:50", "20448576.208 4418558.324\n4e7 4e6\n",
     "vorrask: warning: 1 of 2 points lie beyond the reach of cn2050-6:20 (an easting beyond "
     "the projection's, or a northing beyond the pole): written as nan\n"},
};

// The warning is compared whole, so a point that is written as nan must not bring up a second
// warning as well.
TEST_F(ToolTextPipeline, CoordinatesNoPointHasAreWrittenAsNanAndCounted) {
    for (const auto& c : kImpossibleInputs) {
        SCOPED_TRACE(c.args);
        const Result r = s().run(c.args, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.warning);
        const std::vector<std::string> in = lines_of(c.input), out = lines_of(r.out);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(out[0].find("nan"), std::string::npos) << out[0];
        // All three numbers become nan, the height too: "147.2588 134.25 7 id" gives "nan nan nan
        // id", with the text after the numbers kept.
        for (std::size_t i = 1; i < out.size(); ++i)
            EXPECT_EQ(out[i].substr(0, 11), "nan nan nan") << out[i];
        if (in[1].find(" id") != std::string::npos) {
            EXPECT_EQ(out[1], "nan nan nan id");
        }
    }
    // project: the ground point with its latitude and longitude swapped.
    const std::string good = full(rpc_.LONG_OFF) + " " + full(rpc_.LAT_OFF) + " " +
                             full(rpc_.HEIGHT_OFF) + "\n";
    // LONG_OFF has to be above 90 for this to be an impossible latitude; a model near the zero
    // meridian would not do here.
    const std::string swapped = full(rpc_.LAT_OFF) + " " + full(rpc_.LONG_OFF) + " " +
                                full(rpc_.HEIGHT_OFF) + "\n";
    const Result p = s().run("project a.rpc", good + swapped);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "vorrask: warning: 1 of 2 ground points have a latitude beyond +-90 degrees "
                     "(longitude and latitude swapped?): written as nan\n");
    const std::vector<std::string> out = lines_of(p.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].find("nan"), std::string::npos);
    // project writes two numbers for a point, sample and line, so there are two nans.
    EXPECT_EQ(out[1], "nan nan");
}

// Points beyond the span where the series keeps to a millimetre of the
// exact projection are counted: the inverse leaves it first (from 3
// degrees, 1.3 mm at 3.5), the forward later (from 4.25 degrees).
const struct {
    // In the first row the points are 4.5, 4 and 4.1 degrees from the meridian, and only 4.5 is
    // past 4.25. In the second, 4.1 and 4.15 both pass. Going back from utm:50, 3.5 degrees is
    // past 3 and 2.9 is not; the last row counts the same point although its output is projected
    // again.
    const char* args;
    const char* input;
    int far;
} kFarFromTheMeridian[] = {
    // utm:50's meridian is 117 degrees; the eastings are those of 3.5 and
    // 2.9 degrees off at 56 degrees north.
    {"convert --from wgs84 --to utm:50", "112.5 56\n121 56\n112.9 10\n", 1},
    {"convert --from wgs84 --to utm:50", "112.9 56\n121.15 56\n", 0},
    {"convert --from utm:50 --to wgs84", "281763 6211608\n319162 6209875\n", 1},
    {"convert --from utm:50 --to wgs84", "319162 6209875\n", 0},
    {"convert --from utm:50 --to cn2050-6:20", "281763 6211608\n319162 6209875\n", 1},
};

TEST_F(ToolTextPipeline, PointsBeyondTheAccurateSpanAreCounted) {
    for (const auto& c : kFarFromTheMeridian) {
        // The input is part of the trace because several rows share the same arguments.
        SCOPED_TRACE(std::string(c.args) + ": " + c.input);
        const Result r = s().run(c.args, c.input);
        EXPECT_EQ(r.status, 0);
        if (c.far == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.find("vorrask: warning: " + std::to_string(c.far) + " of "), 0u)
                << r.err;
            EXPECT_NE(r.err.find("millimetre"), std::string::npos) << r.err;
        }
    }
}

// A coprocess writes one line and waits for its answer before it writes the
// next: with --line-buffered each answer comes at once, while the input
// stays open.
class Coprocess {
public:
    // Starts the command directly, without a shell, with a pipe at each end. If a pipe or the fork
    // fails, pid_ is not positive and started() says so; callers must check it before they use the
    // object.
    explicit Coprocess(const std::vector<std::string>& args) {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            // The child must not keep to_child[1]: holding the writing end of its own input, it
            // would never see the end of that input when the parent closes its side.
            for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
            std::vector<char*> argv{const_cast<char*>(VORRASK_TOOL)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VORRASK_TOOL, argv.data());
            // Reached only if execv fails. _exit leaves the test program's exit handlers and
            // stream buffers alone in the forked copy, and finish() then reports 127.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept from_child[1], a child that died would
        // not show as the end of its output, and answer() would sit out its time limit.
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
    }
    // Ends and reaps a child that finish() has not waited for, as when an ASSERT leaves the test
    // early. waited_ keeps a process id that was already reaped, and may since belong to another
    // process, from being killed.
    ~Coprocess() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool started() const { return pid_ > 0; }
    // True only if a single write takes the whole text, which suits the short lines sent here.
    bool send(const std::string& text) {
        return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // One line of the answer, or "" when none came within the time limit.
    std::string answer(int timeout_ms) {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            // Reads byte by byte so that nothing of a following line is taken and lost. The time
            // limit starts anew with each byte, and a line cut short by it or by the end of the
            // output is given up. An empty line also gives "", so the cases use lines whose answer
            // is not empty.
            if (poll(&p, 1, timeout_ms) != 1 || read(out_, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
    }
    // Closes the input and waits for the exit status.
    int finish() {
        // The input must be closed before the wait: the command runs until its input ends, so the
        // two would otherwise wait for each other. Setting in_ to -1 keeps the destructor from
        // closing it again.
        close(in_);
        in_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        // A child ended by a signal gives -1, which no exit status can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool waited_ = false;
};

TEST_F(ToolTextPipeline, LineBufferedAnswersEachLineWhileTheInputStaysOpen) {
    // Coprocess does not change directory, so the model is given by its path and not by the bare
    // name the other tests use.
    const std::string rpc = s().path("a.rpc");
    const std::string ground = full(rpc_.LONG_OFF) + " " + full(rpc_.LAT_OFF) + " " +
                               full(rpc_.HEIGHT_OFF);
    const struct {
        std::vector<std::string> args;
        // An empty answer_start matches any answer; for project it is enough that one comes.
        std::string line, answer_start;
    } cases[] = {
        {{"convert", "--from", "wgs84", "--to", "utm:50", "--line-buffered"}, "117 30 5 id7",
         "500000 3318785.352385482 5 id7"},
        {{"project", rpc, "--line-buffered"}, ground, ""},
        {{"locate", rpc, "--height", "100", "--line-buffered"}, "# a comment", "# a comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Coprocess p(c.args);
        ASSERT_TRUE(p.started());
        // The second round shows that the command goes on answering after its first line.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(p.send(c.line + "\n"));
            const std::string answer = p.answer(10000);
            ASSERT_FALSE(answer.empty()) << "no answer while the input stays open";
            EXPECT_EQ(answer.rfind(c.answer_start, 0), 0u) << answer;
        }
        EXPECT_EQ(p.finish(), 0);
    }
}

// lost is what the command must name as not written in its message.
const struct {
    const char* args;
    const char* lost;
} kPipelines[] = {
    {"project a.rpc --height 100 --in ground.txt", "the image points"},
    {"locate a.rpc --height 100 --in ground.txt", "the ground points"},
    {"convert --from wgs84 --to utm:50 --in geo.txt", "the converted points"},
};

// Three ways for standard output to fail: closed from the start, a full device, and a reader that
// leaves midway.
TEST_F(ToolTextPipeline, StandardOutputThatCannotBeWrittenFailsWithAMessage) {
    for (const auto& c : kPipelines) {
        SCOPED_TRACE(c.args);
        const Result closed = s().shell("", c.args, "/dev/null", ">&-");
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.err, std::string("vorrask: standard output: cannot write ") + c.lost +
                                  ": Bad file descriptor\n");
        if (full_device_) {
            const Result r = s().shell("", c.args, "/dev/null", "> full");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("vorrask: standard output: cannot write ") + c.lost +
                                 ": No space left on device\n");
        }
        // A reader that goes away after 100 bytes: never a success.
        ASSERT_EQ(mkfifo(s().path("pipe").c_str(), 0644), 0);
        // Opening the FIFO waits until head has opened it too, so head must run in the background.
        // The output is far larger than a pipe holds, so the command is still writing when head
        // leaves. Whether it then dies of SIGPIPE or reports an error is left open.
        const Result cut = s().shell("(head -c 100 pipe > /dev/null &) &&", c.args, "/dev/null",
                                     "> pipe");
        EXPECT_NE(cut.status, 0);
        // mkfifo fails on a name that exists, so the FIFO has to go before the next round.
        std::remove(s().path("pipe").c_str());
    }
    // Skipped only at the end, after the checks that need no device have run.
    if (!full_device_) GTEST_SKIP() << "device nodes cannot be made here";
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolTextPipeline, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif

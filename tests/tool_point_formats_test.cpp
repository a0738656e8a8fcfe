// The pipelines' points as CSV with a header row and as GeoJSON: the
// numbers those of the white-space text, the other columns passed through,
// the columns found by their names, errors naming file, line and column,
// the same bytes for any thread count, and a GeoJSON document that is
// valid JSON (Python's json reads it) or not written at all.
#include "vorrask/config.hpp"

#if VORRASK_HAVE_TOOLS
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string full(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The numbers of a line, separated by `sep`, up to the first that is not one.
std::vector<double> numbers_of(const std::string& line, char sep) {
    std::vector<double> values;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, sep);) {
        char* end = nullptr;
        const double v = std::strtod(field.c_str(), &end);
        if (field.empty() || *end != '\0') break;
        values.push_back(v);
    }
    return values;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Python reads a GeoJSON file: one line per feature, "null" for a null
// geometry, else its coordinates (repr) and its properties (JSON), or
// "invalid" when the file is not JSON.
const char kReadGeoJson[] =
    "import json, sys\n"
    "try:\n"
    "    d = json.load(open(sys.argv[1]))\n"
    "except ValueError:\n"
    "    print('invalid'); sys.exit(0)\n"
    "assert d['type'] == 'FeatureCollection'\n"
    "for f in d['features']:\n"
    "    g = f['geometry']\n"
    "    c = 'null' if g is None else ' '.join(repr(v) for v in g['coordinates'])\n"
    "    print(c + '|' + json.dumps(f['properties'], sort_keys=True))\n";

class ToolPointFormats : public tooltest::SuiteScratch<ToolPointFormats> {
protected:
    static void SetUpTestSuite() {
        make();
        CLASS_RFM rfm;
        ASSERT_EQ(rfm.WriteRPCParameters(s().path("a.rpc").c_str(), fixtures::forward_view()), 1);
        ASSERT_EQ(rfm.ReadRPCParameters(s().path("a.rpc").c_str(), &rpc_), 1);
        write_file(s().path("read_geojson.py"), kReadGeoJson);
    }
    // Python's reading of the GeoJSON in standard output.
    static std::vector<std::string> python_features(const std::string& geojson) {
        write_file(s().path("out.geojson"), geojson);
        const std::string command = "cd '" + s().path() +
                                    "' && /usr/bin/python3 read_geojson.py out.geojson > py.txt";
        if (std::system(command.c_str()) != 0) return {"python failed"};
        return lines_of(read_file(s().path("py.txt")));
    }
    static std::string ground(double du, double dv, double h) {
        return full(rpc_.LONG_OFF + du * rpc_.LONG_SCALE) + "," +
               full(rpc_.LAT_OFF + dv * rpc_.LAT_SCALE) + "," + full(h);
    }
    static _rpc_2 rpc_;
};
_rpc_2 ToolPointFormats::rpc_;

// A CSV table with the coordinates among other columns, quoted fields
// with commas and quotes, blank and comment lines: each row gives the
// numbers the white-space text gives for its point, and the other fields
// follow as they were written.
TEST_F(ToolPointFormats, CsvRowsGiveTheTextsNumbersAndKeepTheOtherColumns) {
    const std::string csv =
        "id,LAT,\"note, quoted\",Longitude,Alt\r\n"
        "P1," + full(rpc_.LAT_OFF + 0.01) + ",\"a \"\"b\"\", c\"," + full(rpc_.LONG_OFF - 0.02) +
        ",321.5\r\n"
        "\n"
        "# a comment\n"
        "P2,\"" + full(rpc_.LAT_OFF) + "\",x," + full(rpc_.LONG_OFF) + ",\n";  // --height
    write_file(s().path("t.csv"), csv);
    write_file(s().path("t.txt"), full(rpc_.LONG_OFF - 0.02) + " " + full(rpc_.LAT_OFF + 0.01) +
                                      " 321.5\n" + full(rpc_.LONG_OFF) + " " +
                                      full(rpc_.LAT_OFF) + " 100\n");
    const Result text = s().shell("", "project a.rpc", "t.txt");
    const Result r = s().shell("", "project a.rpc --csv --height 100", "t.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> t = lines_of(text.out), out = lines_of(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], "sample,line,id,\"note, quoted\"");
    EXPECT_EQ(out[1], t[0].substr(0, t[0].find(' ')) + "," + t[0].substr(t[0].find(' ') + 1) +
                          ",P1,\"a \"\"b\"\", c\"");
    EXPECT_EQ(out[2], "");
    EXPECT_EQ(out[3], "# a comment");
    EXPECT_EQ(out[4].substr(out[4].size() - 5), ",P2,x");

    // Round trip through locate: the ground point back, the columns kept.
    write_file(s().path("img.csv"), r.out);
    const Result back = s().shell("", "locate a.rpc --csv --height 321.5", "img.csv");
    ASSERT_EQ(back.status, 0) << back.err;
    const std::vector<std::string> b = lines_of(back.out);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0], "lon,lat,h,id,\"note, quoted\"");
    const std::vector<double> p = numbers_of(b[1], ',');
    ASSERT_EQ(p.size(), 3u) << b[1];
    EXPECT_NEAR(p[0], rpc_.LONG_OFF - 0.02, 1e-10);
    EXPECT_NEAR(p[1], rpc_.LAT_OFF + 0.01, 1e-10);
    EXPECT_EQ(p[2], 321.5);
    EXPECT_EQ(b[1].substr(b[1].find(",P1")), ",P1,\"a \"\"b\"\", c\"");
}

// Short points whose numbers take many times their bytes, then a long
// field passed through, in one chunk: every byte of it comes out.
TEST_F(ToolPointFormats, ALongPassedFieldAfterShortPointsComesOutWhole) {
    std::string csv = "lon,lat,h,note\n";
    for (int i = 0; i < 1000; ++i) csv += "1,1,,\n";
    const std::string note(25000, 'n');
    csv += "1,1,," + note + "\n";
    const Result r = s().run("convert --from wgs84 --to utm:31 --csv --threads 1", csv);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1002u);
    EXPECT_EQ(out[1].substr(0, out[1].find(',', out[1].find(',') + 1)),
              out[1001].substr(0, out[1001].find(',', out[1001].find(',') + 1)));
    EXPECT_EQ(out[1001].substr(out[1001].size() - note.size() - 1), "," + note);
}

// A quoted field may hold line ends (RFC 4180): the record goes on over
// them, in the header too, on chunk boundaries and line by line, and the
// lines of a message count them.
TEST_F(ToolPointFormats, QuotedFieldsHoldLineEnds) {
    std::string csv = "lon,lat,\"no\nte\"\n", expected = "lon,lat,h,\"no\nte\"\n";
    long line = 3;
    for (int i = 0; i < 20000; ++i) {
        const std::string note = i % 3 ? "\"p" + std::to_string(i) + "\r\nq, \"\"r\"\"\"" : "s";
        csv += "1.5," + std::to_string(i % 80) + "," + note + "\n";
        expected += "1.5," + std::to_string(i % 80) + ",0," + note + "\n";
        line += i % 3 ? 2 : 1;
    }
    write_file(s().path("multi.csv"), csv + "1,north,x\n");
    const std::string message =
        "vorrask: multi.csv:" + std::to_string(line) + ": field lat \"north\": expected a number\n";
    for (const char* mode : {"--threads 1", "--threads 4", "--line-buffered"}) {
        SCOPED_TRACE(mode);
        const Result r = s().shell(
            "", std::string("convert --from wgs84 --to wgs84 --csv --in multi.csv ") + mode,
            "/dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_TRUE(r.out == expected);
    }
    const Result g = s().run("convert --from wgs84 --to wgs84 --csv --geojson",
                             "lon,lat,n\n1,2,\"a\nb\"\n");
    EXPECT_EQ(python_features(g.out), std::vector<std::string>{"1 2 0|{\"n\": \"a\\nb\"}"});
}

// Which header names stand for which coordinate, --columns, and the
// messages for tables that cannot be read: file, line and column named.
TEST_F(ToolPointFormats, ColumnsAreFoundByNameAndBadTablesAreNamed) {
    const struct {
        const char* args;
        const char* input;
        const char* out;  // the first output line after the header, or the error
        int status;
    } cases[] = {
        {"convert --from wgs84 --to wgs84 --csv", "name,X,y,Height\nq,1.5,2.5,3.5\n",
         "1.5,2.5,3.5,q", 0},
        {"convert --from wgs84 --to wgs84 --csv", "LNG,latitude\n1.5,2.5\n", "1.5,2.5,0", 0},
        {"convert --from utm:50 --to utm:50 --csv --precision 0",
         "E,N,elevation,z2\n500000,10,1,k\n", "500000,10,1,k", 0},
        {"convert --from wgs84 --to wgs84 --csv --columns b,c", "a,b,c,lon\n9,1,2,8\n",
         "1,2,0,9,8", 0},
        {"convert --from wgs84 --to wgs84 --csv --columns B,C,A", "a,b,c\n9,1,2\n", "1,2,9", 0},
        {"convert --from wgs84 --to wgs84 --csv", "lon,lat\n \"1.5\" ,2.5\n", "1.5,2.5,0", 0},
        {"locate a.rpc --csv --columns col,row --height 5", "col,row,h\n1,2,x\n", "", 0},
        {"convert --from wgs84 --to wgs84 --csv", "lon,lat,h\n", "", 0},
        {"convert --from wgs84 --to wgs84 --csv", "lon,lat,x\n1,2,3\n",
         "vorrask: <stdin>:1: columns 1 (lon) and 3 (x) both name the longitude: choose with "
         "--columns\n", 1},
        {"convert --from utm:50 --to wgs84 --csv", "lon,lat\n1,2\n",
         "vorrask: <stdin>:1: no column for the easting (easting, east, e or x) in the header "
         "(lon, lat): name it with --columns\n", 1},
        {"convert --from wgs84 --to wgs84 --csv --columns lon,north", "lon,lat\n1,2\n",
         "vorrask: <stdin>:1: no column \"north\" (--columns) for the latitude; the header has "
         "lon, lat\n", 1},
        {"project a.rpc --csv", "lon,lat\n1,2\n",
         "vorrask: <stdin>:1: no column for the height (h, height, alt, altitude, z or "
         "elevation) in the header: name it with --columns, or give --height\n", 1},
        {"project a.rpc --csv", "lon,lat,h\n1,2,3\n1,2,\n",
         "vorrask: <stdin>:3: field h is missing: expected a number, or give --height\n", 1},
        {"project a.rpc --csv --in points.csv", "",
         "vorrask: points.csv:3: field lat \"north\": expected a number\n", 1},
        {"convert --from wgs84 --to wgs84 --csv", "lon,lat\n1,2\n1,2,3\n",
         "vorrask: <stdin>:3: 3 fields, where the header has 2\n", 1},
        {"convert --from wgs84 --to wgs84 --csv", "lon,lat,n\n1,2,\"a\"b\n",
         "vorrask: <stdin>:2: field n: text after the closing quote (a quote inside a quoted "
         "field is written twice)\n", 1},
        {"convert --from wgs84 --to wgs84 --csv", "lon,lat,n\n1,2,\"a\n",
         "vorrask: <stdin>:2: field n: a quoted field without its closing quote\n", 1},
        {"convert --from wgs84 --to wgs84 --csv", "",
         "vorrask: <stdin>: no header row (the CSV input is empty): expected the columns' "
         "names\n", 1},
    };
    write_file(s().path("points.csv"), "lon,lat,h\n108.9,34.2,10\n108.9,north,10\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " / " + c.input);
        const Result r = s().run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err, c.out);
            continue;
        }
        const std::vector<std::string> out = lines_of(r.out);
        ASSERT_FALSE(out.empty());
        if (*c.out != '\0') {
            ASSERT_EQ(out.size(), 2u) << r.out;
            EXPECT_EQ(out[1], c.out);
        }
    }
    // The header's names: the output's, then the other columns as written.
    EXPECT_EQ(s().run("locate a.rpc --csv --height 5", "Sample,LINE,\" q\"\n").out, "lon,lat,h,\" q\"\n");
    EXPECT_EQ(s().run("project a.rpc --csv --height 5", "lon,lat\n").out, "sample,line\n");
    EXPECT_EQ(s().run("convert --from wgs84 --to utm:50 --csv", "lon,lat\n").out,
              "easting,northing,h\n");
}

TEST_F(ToolPointFormats, OptionsThatCannotGoTogetherAreUsageErrors) {
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"project a.rpc --geojson",
         "vorrask project: --geojson: project writes image points (sample, line), and GeoJSON "
         "holds ground points"},
        {"convert --from wgs84 --to utm:50 --geojson",
         "vorrask convert: --geojson: GeoJSON coordinates are longitude and latitude on WGS84: "
         "give --to wgs84"},
        {"locate a.rpc --columns sample,line", "vorrask locate: --columns names the columns of a "
                                               "CSV input: give --csv"},
        {"locate a.rpc --csv --columns sample", "vorrask locate: --columns \"sample\": expected "
                                                "two or three column names, comma separated"},
        {"locate a.rpc --geojson --line-buffered",
         "vorrask locate: --geojson cannot go with --line-buffered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = s().run(c.args, "1 2 3\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Many chunks on several threads: CSV and GeoJSON are the same bytes for
// any thread count (and line by line); Python reads the GeoJSON as the
// FeatureCollection of the text's points, its NaN results as null
// geometries.
TEST_F(ToolPointFormats, SameBytesForAnyThreadCountAndGeoJsonPythonReads) {
    std::string csv = "sample,line,h,id\n", text;
    const int n = 60000;
    for (int i = 0; i < n; ++i) {
        const double u = (i % 1000) / 500.0 - 1.0, v = ((i * 7) % 997) / 498.5 - 1.0;
        std::string sample = full(rpc_.SAMP_OFF + 0.9 * u * rpc_.SAMP_SCALE);
        const std::string line = full(rpc_.LINE_OFF + 0.9 * v * rpc_.LINE_SCALE);
        const std::string h = full(rpc_.HEIGHT_OFF + 0.3 * u * rpc_.HEIGHT_SCALE);
        if (i % 20000 == 7) sample = "1e9";  // no ray meets the surface there
        csv += sample + "," + line + "," + h + ",\"p" + std::to_string(i) + "\"\n";
        text += sample + " " + line + " " + h + "\n";
    }
    write_file(s().path("img.csv"), csv);
    write_file(s().path("img.txt"), text);
    const Result plain = s().shell("", "locate a.rpc --in img.txt --threads 1", "/dev/null");
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* format : {"--csv", "--csv --geojson"}) {
        SCOPED_TRACE(format);
        const std::string args = std::string("locate a.rpc --in img.csv ") + format;
        const Result one = s().shell("", args + " --threads 1", "/dev/null");
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_NE(one.err.find("3 of 60000 results are not finite numbers"), std::string::npos)
            << one.err;
        for (const char* more : {" --threads 4", " --threads 3"}) {
            const Result many = s().shell("", args + more, "/dev/null");
            EXPECT_TRUE(many.out == one.out) << more;
        }
        if (std::strstr(format, "geojson") == nullptr) {
            const Result lines = s().shell("", args + " --line-buffered", "/dev/null");
            EXPECT_TRUE(lines.out == one.out);
            continue;
        }
        const std::vector<std::string> features = python_features(one.out);
        const std::vector<std::string> expected = lines_of(plain.out), input = lines_of(text);
        ASSERT_EQ(features.size(), expected.size()) << features[0];
        long wrong = 0;
        for (std::size_t i = 0; i < features.size(); ++i) {
            const std::string& f = features[i];
            const std::string props = "{\"id\": \"p" + std::to_string(i) + "\"}";
            const std::vector<double> want = numbers_of(expected[i], ' ');
            bool ok = f.substr(f.find('|') + 1) == props;
            if (want.size() < 2 || !std::isfinite(want[0]) || !std::isfinite(want[1])) {
                ok = ok && f.rfind("null|", 0) == 0;
            } else {
                const std::vector<double> got = numbers_of(f.substr(0, f.find('|')), ' ');
                ok = ok && got.size() == 3 && same_bits(got[0], want[0]) &&
                     same_bits(got[1], want[1]) &&
                     same_bits(got[2], numbers_of(input[i], ' ').at(2));
            }
            if (!ok && wrong++ == 0) ADD_FAILURE() << i << ": " << f << " / " << expected[i];
            if (i > 50) i += i % 97;  // a sample of the rest
        }
        EXPECT_EQ(wrong, 0);
    }
}

// White-space text in, GeoJSON out: the text after the numbers becomes the
// property "rest"; convert writes one where the target is geographic.
TEST_F(ToolPointFormats, TextInputGivesGeoJsonWithItsRest) {
    const std::string input = "500000 3318785.352385482 5 id7 \"x\"\n# skipped\n\n500000 0\n";
    const Result r = s().run("convert --from utm:50 --to wgs84 --geojson", input);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> f = python_features(r.out);
    ASSERT_EQ(f.size(), 2u) << r.out;
    const std::vector<double> text = numbers_of(s().run("convert --from utm:50 --to wgs84",
                                                        input).out, ' ');
    const std::vector<double> got = numbers_of(f[0].substr(0, f[0].find('|')), ' ');
    ASSERT_EQ(got.size(), 3u) << f[0];
    ASSERT_GE(text.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(got[k], text[k])) << f[0];
    EXPECT_EQ(f[0].substr(f[0].find('|')), "|{\"rest\": \"id7 \\\"x\\\"\"}");
    EXPECT_EQ(f[1], "117 0 0|{}");  // written without a point, read as integers
    const Result none = s().run("convert --from utm:50 --to wgs84 --geojson", "");
    EXPECT_EQ(python_features(none.out), std::vector<std::string>{});
}

// A GeoJSON document goes out whole or not at all: a bad line deep in the
// input, an output kept beyond memory in a temporary folder that does not
// exist, and a closed standard output each fail with their reason and
// leave standard output empty.
TEST_F(ToolPointFormats, GeoJsonIsWrittenWholeOrNotAtAll) {
    std::string big = "lon,lat,h\n";
    for (int i = 0; i < 60000; ++i) big += "108.9,34.2," + std::to_string(i) + "\n";
    write_file(s().path("big.csv"), big);
    write_file(s().path("bad.csv"), big + "108.9,north,1\n");
    const std::string convert = "convert --from wgs84 --to wgs84 --csv --geojson ";

    const Result bad = s().shell("", convert + "--in bad.csv --threads 3", "/dev/null");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "vorrask: bad.csv:60002: field lat \"north\": expected a number\n");
    EXPECT_TRUE(bad.out.empty());

    const Result spilled = s().shell("", convert + "--in big.csv", "/dev/null");
    ASSERT_EQ(spilled.status, 0) << spilled.err;
    EXPECT_GT(spilled.out.size(), std::size_t(4) << 20);  // beyond what memory keeps
    const std::vector<std::string> f = python_features(spilled.out);
    ASSERT_EQ(f.size(), 60000u) << f[0];
    EXPECT_EQ(f[59999], "108.9 34.2 59999|{}");

    const Result no_tmp = s().shell("TMPDIR=" + s().path("missing"), convert + "--in big.csv",
                                    "/dev/null");
    EXPECT_EQ(no_tmp.status, 1);
    EXPECT_EQ(no_tmp.err.rfind("vorrask: cannot keep the converted points until it is whole: "
                               "no temporary file in " + s().path("missing") +
                               ": No such file or directory", 0), 0u) << no_tmp.err;
    EXPECT_TRUE(no_tmp.out.empty());

    const Result closed = s().shell("", convert + "--in big.csv", "/dev/null", ">&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "vorrask: standard output: cannot write the converted points: Bad file "
                          "descriptor\n");
}

// intersect: the text's rows as CSV with a header, and as GeoJSON with the
// id, sigma_h and result as properties and a null geometry for a point
// measured once.
TEST_F(ToolPointFormats, IntersectWritesCsvAndGeoJson) {
    const std::string dir = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block/";
    std::string block = read_file(dir + "block.csv");
    block += "point,lonely,tie,,,,,,\nmeasurement,lonely,0,100,200\n";
    write_file(s().path("block.csv"), block);
    std::string args;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "image" + std::to_string(i) + ".rpc";
        write_file(s().path(name), read_file(dir + name));
        args += name + " ";
    }
    args += "--points block.csv";
    const Result text = s().shell("", "intersect " + args, "/dev/null");
    const Result csv = s().shell("", "intersect " + args + " --csv", "/dev/null");
    const Result geo = s().shell("", "intersect " + args + " --geojson", "/dev/null");
    ASSERT_EQ(csv.status, 0) << csv.err;
    ASSERT_EQ(geo.status, 0) << geo.err;
    EXPECT_EQ(csv.err, text.err);
    const std::vector<std::string> t = lines_of(text.out), c = lines_of(csv.out);
    ASSERT_EQ(c.size(), t.size());
    ASSERT_GT(c.size(), 10u);
    EXPECT_EQ(c[0], "id,lon,lat,h,sigma_h,result");
    for (std::size_t i = 1; i < t.size(); ++i) {
        std::string row = t[i];
        for (char& ch : row) ch = ch == ' ' ? ',' : ch;
        EXPECT_EQ(c[i], row);
    }
    EXPECT_EQ(c.back(), "lonely,nan,nan,nan,nan,0");
    const std::vector<std::string> f = python_features(geo.out);
    ASSERT_EQ(f.size(), t.size() - 1) << f[0];
    const std::vector<double> first = numbers_of(t[1].substr(t[1].find(' ') + 1), ' ');
    const std::vector<double> got = numbers_of(f[0].substr(0, f[0].find('|')), ' ');
    ASSERT_EQ(got.size(), 3u) << f[0];
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(got[k], first[k])) << f[0];
    EXPECT_NE(f[0].find("\"result\": 1"), std::string::npos) << f[0];
    EXPECT_EQ(f.back(), "null|{\"id\": \"lonely\", \"result\": 0, \"sigma_h\": null}");
}

}  // namespace
#else
#include <gtest/gtest.h>

// Reported skipped rather than left out of a build without it.
TEST(ToolPointFormats, NeedsTheCommand) { GTEST_SKIP() << "built without the vorrask command"; }
#endif

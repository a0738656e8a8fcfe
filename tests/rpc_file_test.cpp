// Reading and writing RPC text files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "fixtures/message_capture.h"
#include "fixtures/realistic_rpc.h"
#include "rfm/message.h"
#include "rfm/rpc_file.h"
#include "rfm/vorrask.h"
#include "scratch_files.h"

namespace {

using testfiles::read_file;

// A scratch directory of its own for each test, removed afterwards.
class RpcFile : public ::testing::Test {
protected:
    // With an empty folder path the test stops here, before any file name is built from it.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    std::string path(const char* name) const { return dir_.path(name); }
    std::string write_text(const char* name, const std::string& text) const {
        const std::string p = path(name);
        testfiles::write_file(p, text);
        return p;
    }

    // A record with corrections and marked reserved blocks.
    static _rpc_2 sample_record() {
        _rpc_2 r = fixtures::backward_view();
        // The six corrections are non-zero and all different, so a term that is dropped or read
        // into another's place shows up in the comparison.
        r.CL0 = -3.25;
        r.CLS = 1.5e-4;
        r.CLL = -2.5e-4;
        r.CS0 = 12.125;
        r.CSS = 3e-5;
        r.CSL = -7e-5;
        return r;
    }
    // Fills the whole record with one value, so that a later check can tell which fields a read
    // has touched. The cast views _rpc_2 as 177 doubles in a row and has to change together with
    // the struct.
    static _rpc_2 marked(double mark) {
        _rpc_2 r;
        for (double& v : reinterpret_cast<double(&)[177]>(r)) v = mark;
        return r;
    }

    const testfiles::Dir dir_{"vorrask-rpc"};
    CLASS_RFM rfm_;
};

// The written layout with its 20 and 25 decimals restores every field
// within the printed precision.
void expect_same_fields(const _rpc_2& a, const _rpc_2& b, double tol) {
    const double* x = reinterpret_cast<const double*>(&a);
    const double* y = reinterpret_cast<const double*>(&b);
    const auto check = [&](int from, int to) {
        // The tolerance is nearly absolute for small values and relative for large ones: with tol
        // 1e-15, a value of 15834 may differ by about 1.6e-11.
        for (int i = from; i < to; ++i) EXPECT_NEAR(x[i], y[i], tol * (1 + std::fabs(x[i]))) << i;
    };
    // The ranges take in 50 + 40 + 6 = 96 doubles: 10 offsets and scales, 80 coefficients and 6
    // corrections. The gaps, 50 to 89 and 130 to 170, are the reserved blocks, which the file does
    // not carry.
    check(0, 50);
    check(90, 130);
    check(171, 177);
}

}  // namespace

TEST_F(RpcFile, RoundTripRestoresEveryFieldAndLeavesReservedBlocksAlone) {
    const _rpc_2 r = sample_record();
    const std::string p = path("a.rpc");
    ASSERT_EQ(rfm_.WriteRPCParameters(p.c_str(), r), 1);
    // The mark differs from the values in the file, so it shows both a field that was not read and
    // a reserved block that was overwritten.
    _rpc_2 back = marked(42.0);
    ASSERT_EQ(rfm_.ReadRPCParameters(p.c_str(), &back), 1);
    expect_same_fields(r, back, 1e-15);
    for (double v : back.RESERVED_1) EXPECT_EQ(v, 42.0);
    for (double v : back.RESERVED_2) EXPECT_EQ(v, 42.0);
}

TEST_F(RpcFile, WrittenLayoutIsTheDocumentedOne) {
    _rpc_2 r = sample_record();
    r.RESERVED_1[0] = 123456789.0;  // must not appear
    const std::string text = vorrask::detail::format_rpc_text(r);
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 100u);
    char expect[128];
    std::snprintf(expect, sizeof(expect), "LINE_OFF:     %30.20f pixels", r.LINE_OFF);
    EXPECT_EQ(lines[0], expect);
    std::snprintf(expect, sizeof(expect), "LAT_SCALE:    %30.20f degrees", r.LAT_SCALE);
    EXPECT_EQ(lines[7], expect);
    std::snprintf(expect, sizeof(expect), "HEIGHT_SCALE: %30.20f meters", r.HEIGHT_SCALE);
    EXPECT_EQ(lines[9], expect);
    std::snprintf(expect, sizeof(expect), "LINE_NUM_COEFF_1 %30.25f", r.LINE_NUM_COEFF[0]);
    EXPECT_EQ(lines[10], expect);
    std::snprintf(expect, sizeof(expect), "SAMP_DEN_COEFF_20 %30.25f", r.SAMP_DEN_COEFF[19]);
    EXPECT_EQ(lines[89], expect);
    EXPECT_EQ(lines[90], "");
    EXPECT_EQ(lines[92], "");
    EXPECT_EQ(lines[93], "RFM_CORRECTION_PARAMETERS:");
    std::snprintf(expect, sizeof(expect), "CL0    %.20f", r.CL0);
    EXPECT_EQ(lines[94], expect);
    std::snprintf(expect, sizeof(expect), "CSL    %.20f", r.CSL);
    EXPECT_EQ(lines[99], expect);
    EXPECT_EQ(text.find("123456789"), std::string::npos);
}

namespace {

using testfiles::read_file;

// The written text cut or rearranged in the ways readers meet.
struct LayoutCase {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing and
    // convert to it.
    std::string (*make)(const std::string& written);
    bool has_correction;  // the six parameters as written
    int correction_count;  // how many of the six are set (the rest 0)
};

std::string up_to_coefficients(const std::string& w) {
    // The + 1 keeps the line end of the last coefficient; the blank lines and the correction
    // section after it are dropped.
    return w.substr(0, w.find("\n\n\n") + 1);
}

// The keyword must match in case: in lower case the section counts as absent and all six terms
// come back as 0. Cutting the text before CS0 leaves CL0, CLS and CLL, hence a count of 3.
const LayoutCase kLayouts[] = {
    {"as written", [](const std::string& w) { return w; }, true, 6},
    {"no correction section", up_to_coefficients, false, 0},
    {"three correction lines",
     [](const std::string& w) { return w.substr(0, w.find("CS0")); }, true, 3},
    {"keyword in lower case",
     [](const std::string& w) {
         std::string s = w;
         s.replace(s.find("RFM_CORRECTION_PARAMETERS:"), 26, "rfm_correction_parameters:");
         return s;
     },
     false, 0},
    {"another word after the coefficients",
     [](const std::string& w) { return up_to_coefficients(w) + "ERR_BIAS: 0004.98 meters\n"; }, false,
     0},
    {"all on one line with tabs",
     [](const std::string& w) {
         std::string s = w;
         for (char& c : s)
             if (c == '\n') c = '\t';
         return s;
     },
     true, 6},
    {"CRLF line ends and blank lines",
     [](const std::string& w) {
         std::string s;
         for (char c : w) {
             if (c == '\n') s += "\r\n\r\n";
             else s += c;
         }
         return s;
     },
     true, 6},
};

}  // namespace

TEST_F(RpcFile, LayoutsReadByPosition) {
    const _rpc_2 r = sample_record();
    const std::string written = vorrask::detail::format_rpc_text(r);
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.name);
        const std::string p = write_text("layout.rpc", c.make(written));
        // Starting from 9 means that a correction missing from the file has to be set to 0 by the
        // reader; one merely left alone would still be 9.
        _rpc_2 back = marked(9.0);
        ASSERT_EQ(rfm_.ReadRPCParameters(p.c_str(), &back), 1);
        _rpc_2 expect = r;
        const double six[6] = {r.CL0, r.CLS, r.CLL, r.CS0, r.CSS, r.CSL};
        double* fields[6] = {&expect.CL0, &expect.CLS, &expect.CLL, &expect.CS0, &expect.CSS, &expect.CSL};
        // Terms are in file order, so with a count of 3 the first three keep their values and CS0,
        // CSS and CSL are expected to be 0.
        for (int i = 0; i < 6; ++i) *fields[i] = i < c.correction_count ? six[i] : 0.0;
        expect_same_fields(expect, back, 1e-15);
    }
}

TEST_F(RpcFile, HeaderValuesLandInThePositionsWhateverTheKeysSay) {
    // Longitude before latitude: the values follow the positions.
    std::string text = vorrask::detail::format_rpc_text(sample_record());
    const size_t lat = text.find("LAT_OFF:"), lon = text.find("LONG_OFF:");
    const size_t lat_end = text.find('\n', lat), lon_end = text.find('\n', lon);
    const std::string lat_line = text.substr(lat, lat_end - lat);
    const std::string lon_line = text.substr(lon, lon_end - lon);
    // The longitude line comes later in the text, so it is replaced first. The other way round, a
    // latitude line of another length would shift the text and make the offset in lon wrong.
    text.replace(lon, lon_line.size(), lat_line);
    text.replace(lat, lat_line.size(), lon_line);
    _rpc_2 back;
    ASSERT_EQ(rfm_.ReadRPCParameters(write_text("swapped.rpc", text).c_str(), &back), 1);
    // The third number goes into LAT_OFF and the fourth into LONG_OFF, although their keys now say
    // the opposite.
    EXPECT_NEAR(back.LAT_OFF, sample_record().LONG_OFF, 1e-12);
    EXPECT_NEAR(back.LONG_OFF, sample_record().LAT_OFF, 1e-12);
}

TEST_F(RpcFile, LongKeysAndUnitsAreSkippedWhole) {
    std::string text = vorrask::detail::format_rpc_text(sample_record());
    // The first 9 characters are "LINE_OFF:". If the reader cut words at a fixed length, the rest
    // of this key, or of the unit below, would count as the next item and shift the values after
    // it.
    text.replace(0, 9, std::string(5000, 'K') + ":");
    text.replace(text.find("pixels"), 6, std::string(700, 'u'));
    _rpc_2 back;
    ASSERT_EQ(rfm_.ReadRPCParameters(write_text("long.rpc", text).c_str(), &back), 1);
    expect_same_fields(sample_record(), back, 1e-15);
}

TEST_F(RpcFile, VendorTextFilesReadAsTheyCome) {
    struct Vendor {
        const char* file;
        double line_off, lat_off, first_line_den;
    };
    // NaN marks a file whose first line denominator is not compared.
    const Vendor vendors[] = {
        {"ikonos_tasmania_rpc.txt", 15834.0, -42.8607, 1.0},
        {"geoeye_paris_rpc.txt", 3754.0, 48.8772, 1.0},
        {"ikonos_montevideo_rpc.txt", 5124.0, -34.903, 1.0},
        {"orbview_rpc.txt", 13741.0, 52.1348, std::nan("")},
    };
    int found = 0;
    for (const Vendor& v : vendors) {
        const std::string p = fixtures::rpc_sample(v.file);
        if (p.empty()) continue;
        ++found;
        SCOPED_TRACE(v.file);
        _rpc_2 r = marked(5.0);
        ASSERT_EQ(rfm_.ReadRPCParameters(p.c_str(), &r), 1);
        EXPECT_EQ(r.LINE_OFF, v.line_off);
        EXPECT_NEAR(r.LAT_OFF, v.lat_off, 1e-12);
        if (!std::isnan(v.first_line_den)) {
            EXPECT_EQ(r.LINE_DEN_COEFF[0], v.first_line_den);
        }
        EXPECT_EQ(r.CL0, 0.0);  // the word after the coefficients is not the keyword
        EXPECT_EQ(r.CSL, 0.0);
        EXPECT_EQ(r.RESERVED_2[40], 5.0);

        // CRLF copies read the same.
        std::string crlf;
        for (char c : read_file(p)) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        _rpc_2 r2 = marked(5.0);
        ASSERT_EQ(rfm_.ReadRPCParameters(write_text("crlf.rpc", crlf).c_str(), &r2), 1);
        // Both records started from the same mark, so their reserved blocks agree too and the
        // whole structs can be compared as bytes.
        EXPECT_EQ(std::memcmp(&r, &r2, sizeof(r)), 0);
    }
    if (found == 0) GTEST_SKIP() << "vendor RPC samples absent";
}

TEST_F(RpcFile, FilesWithoutTheMandatoryNumbersAreRefusedAndLeaveTheRecord) {
    const std::string written = vorrask::detail::format_rpc_text(sample_record());
    // The text ends before all 90 mandatory numbers, the 10 header values and 80 coefficients,
    // have been given.
    const std::string cut_in_coefficients = written.substr(0, written.find("SAMP_NUM_COEFF_7"));
    std::string word_for_number = written;
    // The key with its space is 17 characters long. The search after it skips the padding, so the
    // letters replace the start of the number itself and not the blanks before it.
    const size_t fourth = written.find("LINE_NUM_COEFF_4 ") + 17;
    word_for_number.replace(written.find_first_not_of(' ', fourth), 5, "abcde");
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"white space only", " \n\t\r\n"},
        {"cut in the coefficients", cut_in_coefficients},
        {"word where a number is due", word_for_number},
        {"not an RPC file", "<?xml version=\"1.0\"?>\n<Dimap_Document>\n</Dimap_Document>\n"},
        {"DigitalGlobe keys", "satId = \"WV03\";\nlineOffset = 812;\nsampOffset = 850;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string p = write_text("bad.rpc", c.second);
        // A new capture for each case, set up before the read, makes the count of one message
        // apply to that case alone.
        fixtures::MessageCapture capture;
        _rpc_2 r = marked(3.0);
        EXPECT_EQ(rfm_.ReadRPCParameters(p.c_str(), &r), 0);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], fixtures::file_message(vorrask::detail::gbk::kFileNotRpc, p));
        // A refused file must leave all 177 doubles as they were, so the reader may not fill the
        // caller's record until the whole text has been accepted.
        for (double v : reinterpret_cast<double(&)[177]>(r)) ASSERT_EQ(v, 3.0);
    }
}

TEST_F(RpcFile, EndlessOrHugeSourcesAreRefusedAsNotRpcFiles) {
    // A device that never ends, and a file of RPC text followed by more than
    // an RPC file could ever hold.
    std::string huge = vorrask::detail::format_rpc_text(sample_record());
    // The text in front is a complete RPC file, and trailing blanks alone would do no harm; the
    // total passes the limit by the length of that text, so size is the reason for refusal.
    huge.append(vorrask::detail::kMaxRpcFileBytes, ' ');
    for (const std::string& p : {std::string("/dev/zero"), write_text("huge.rpc", huge)}) {
        SCOPED_TRACE(p);
        fixtures::MessageCapture capture;
        _rpc_2 r = marked(2.0);
        EXPECT_EQ(rfm_.ReadRPCParameters(p.c_str(), &r), 0);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], fixtures::file_message(vorrask::detail::gbk::kFileNotRpc, p));
        for (double v : reinterpret_cast<double(&)[177]>(r)) ASSERT_EQ(v, 2.0);
    }
}

TEST_F(RpcFile, PathsThatCannotBeReadShowTheMissingFileMessageOnce) {
    // The scratch folder itself is among the paths because on Linux a directory can be opened for
    // reading and fails only when it is read.
    for (const std::string& p : {path("absent.rpc"), dir_.path(), path("no/such/dir/x.rpc")}) {
        SCOPED_TRACE(p);
        fixtures::MessageCapture capture;
        _rpc_2 r = marked(1.0);
        EXPECT_EQ(rfm_.ReadRPCParameters(p.c_str(), &r), 0);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], fixtures::file_message(vorrask::detail::gbk::kFileMissing, p));
        for (double v : reinterpret_cast<double(&)[177]>(r)) ASSERT_EQ(v, 1.0);
    }
}

TEST_F(RpcFile, PathsThatCannotBeWrittenShowTheWriteMessageOnce) {
    const std::string existing_dir = path("sub");
    // A directory cannot be written as a file. It is left empty so that the listing at the end
    // shows anything a failed write put there, hidden names included.
    ASSERT_EQ(mkdir(existing_dir.c_str(), 0755), 0);
    for (const std::string& p : {path("no/such/dir/x.rpc"), existing_dir, std::string()}) {
        SCOPED_TRACE(p);
        fixtures::MessageCapture capture;
        EXPECT_EQ(rfm_.WriteRPCParameters(p.c_str(), sample_record()), 0);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], fixtures::file_message(vorrask::detail::gbk::kFileNotWritable, p));
    }
    // Nothing is left behind in the directory that was written into.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + existing_dir + "')\"").c_str()), 0);
}

TEST_F(RpcFile, WritingReplacesAnExistingFileWhole) {
    // The old content is far longer than the 100 lines written over it, so a write that did not
    // cut the file would leave a tail of x's.
    const std::string p = write_text("old.rpc", std::string(20000, 'x'));
    ASSERT_EQ(rfm_.WriteRPCParameters(p.c_str(), sample_record()), 1);
    EXPECT_EQ(read_file(p), vorrask::detail::format_rpc_text(sample_record()));
    EXPECT_EQ(std::system(("test $(ls -A '" + dir_.path() + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(RpcFile, OverLongPathsAreCutInTheMessageWithoutOverrun) {
    // A single name of 3004 characters is beyond what common file systems allow, so both the read
    // and the write fail, and it is also longer than the message can hold.
    const std::string p = dir_.path() + "/" + std::string(3000, 'n') + ".rpc";
    fixtures::MessageCapture capture;
    _rpc_2 r;
    EXPECT_EQ(rfm_.ReadRPCParameters(p.c_str(), &r), 0);
    ASSERT_EQ(capture.messages().size(), 1u);
    // 511 characters and a terminator fill 512 bytes. The cut falls in the path, so the start of
    // the message, compared next, is intact.
    EXPECT_EQ(capture.messages()[0].size(), 511u);
    EXPECT_EQ(capture.messages()[0].compare(0, 6, std::string(vorrask::detail::gbk::kFileMissing, 6)), 0);
    EXPECT_EQ(rfm_.WriteRPCParameters(p.c_str(), r), 0);
    // The capture keeps collecting, so the second message is the one from the failed write.
    EXPECT_EQ(capture.messages().size(), 2u);
}

TEST_F(RpcFile, NumbersInEveryFormAScanAccepts) {
    std::string text;
    const char* header[10] = {"+015834.00", "-1.3e+04", "-42.86070000", ".5",   "1E3",
                              "+1.",        "13464",    "-0",            "7e-1", "970"};
    for (const char* h : header) text += std::string("KEY: ") + h + " unit\n";
    // Coefficient i is written as i thousandths, which makes each value show its position: the
    // last, i = 79, must arrive in SAMP_DEN_COEFF[19] as 0.079.
    for (int i = 0; i < 80; ++i) text += "C " + std::to_string(i) + "e-3\n";
    _rpc_2 r;
    ASSERT_EQ(rfm_.ReadRPCParameters(write_text("forms.rpc", text).c_str(), &r), 1);
    EXPECT_EQ(r.LINE_OFF, 15834.0);
    EXPECT_EQ(r.SAMP_OFF, -13000.0);
    EXPECT_EQ(r.LONG_OFF, 0.5);
    EXPECT_EQ(r.HEIGHT_OFF, 1000.0);
    EXPECT_EQ(r.LINE_SCALE, 1.0);
    EXPECT_EQ(r.LAT_SCALE, 0.0);
    // -0 compares equal to 0, so the check above cannot see whether the sign was kept.
    EXPECT_TRUE(std::signbit(r.LAT_SCALE));
    EXPECT_EQ(r.LONG_SCALE, 0.7);
    EXPECT_EQ(r.SAMP_DEN_COEFF[19], 79e-3);
}

// Hexadecimal floating point reads as a "%lf" scan reads it; "0x" without
// hex digits is the number 0 followed by a word.
TEST_F(RpcFile, HexadecimalNumbersReadAsAScanReadsThem) {
    std::string text;
    // The part after p is a power of two: 0x1.8p1 is 1.5 * 2 = 3, and -0x.8 is -8/16 = -0.5. The
    // last value is too large for a double.
    const char* header[10] = {"0x1.8p1", "-0x10", "+0X1P-1", "0xAp0", "0x1p+2",
                              "0x1p3",   "0x1",   "0x0p0",   "-0x.8", "0x1p2000"};
    for (const char* h : header) text += std::string("KEY: ") + h + " unit\n";
    // The last coefficient, i = 79, becomes 0x9p-4, that is 9 / 16.
    for (int i = 0; i < 80; ++i) text += "C 0x" + std::to_string(i % 10) + "p-4\n";
    _rpc_2 r;
    ASSERT_EQ(rfm_.ReadRPCParameters(write_text("hex.rpc", text).c_str(), &r), 1);
    EXPECT_EQ(r.LINE_OFF, 3.0);
    EXPECT_EQ(r.SAMP_OFF, -16.0);
    EXPECT_EQ(r.LAT_OFF, 0.5);
    EXPECT_EQ(r.LONG_OFF, 10.0);
    EXPECT_EQ(r.HEIGHT_OFF, 4.0);
    EXPECT_EQ(r.LINE_SCALE, 8.0);
    EXPECT_EQ(r.SAMP_SCALE, 1.0);
    EXPECT_EQ(r.LAT_SCALE, 0.0);
    EXPECT_EQ(r.LONG_SCALE, -0.5);
    // Overflow gives infinity and does not make the read fail; the reader leaves judging the value
    // to others.
    EXPECT_EQ(r.HEIGHT_SCALE, HUGE_VAL);
    EXPECT_EQ(r.SAMP_DEN_COEFF[19], 9.0 / 16);
    // "0xg" is no hex number: 0, then the word "xg" takes the unit's place,
    // the items after it shift, and the file is refused.
    std::string loose = text;
    // With "xg" taken as the unit, "unit7" becomes the next key, and the following "KEY:" then
    // stands where the second number is due.
    loose.replace(loose.find("0x1.8p1 unit"), 12, "0xg unit7");
    ASSERT_EQ(rfm_.ReadRPCParameters(write_text("loose.rpc", loose).c_str(), &r), 0);
}

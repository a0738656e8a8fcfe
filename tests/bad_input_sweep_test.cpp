// Every public operation with degenerate input: NaN, infinities, zero scales
// and denominators, all-zero records, counts at and beyond their limits,
// the missing-measurement marker everywhere, missing and odd paths. Each row
// says what the operation promises for its input: a refusal (result, one
// message, everything the caller passed left as it was), non-finite outputs,
// or documented values. Run under the sanitizers, the same rows show that
// none of it reads out of bounds, overflows or leaks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A value no operation computes: outputs still holding it were not written.
constexpr double kUnwritten = 7.77e77;

// --- what a row checks ------------------------------------------------------

// What one output must be.
struct Out {
    enum Kind { kAny, kNonFinite, kNaN, kFinite, kEqual, kNear, kUnwrittenValue } kind;
    double value = 0;
    double tolerance = 0;
};
Out non_finite() { return {Out::kNonFinite}; }
Out nan() { return {Out::kNaN}; }
Out finite() { return {Out::kFinite}; }
Out equal(double v) { return {Out::kEqual, v}; }
Out unwritten() { return {Out::kUnwrittenValue}; }

// What a call did.
struct Outcome {
    int result = -1;               // -1 for operations without a result
    int messages = 0;              // messages shown through the handler
    bool inputs_untouched = true;  // records, arrays, files the call must not change
    std::vector<double> outputs;
};

struct Expect {
    int result;
    int messages;
    std::vector<Out> outputs;
    bool inputs_untouched = true;
};

// Refused: the result, one message (or none), nothing written.
Expect refused(int result, int messages, std::size_t output_count = 0) {
    return {result, messages, std::vector<Out>(output_count, unwritten()), true};
}

struct Row {
    std::string name;
    std::function<Outcome()> call;
    Expect expect;
};

void check(const Row& row, const Outcome& got) {
    const Expect& e = row.expect;
    EXPECT_EQ(got.result, e.result);
    EXPECT_EQ(got.messages, e.messages);
    EXPECT_EQ(got.inputs_untouched, e.inputs_untouched);
    ASSERT_EQ(got.outputs.size(), e.outputs.size());
    for (std::size_t i = 0; i < e.outputs.size(); ++i) {
        SCOPED_TRACE("output " + std::to_string(i));
        const double v = got.outputs[i];
        const Out& o = e.outputs[i];
        switch (o.kind) {
            case Out::kAny: break;
            case Out::kNonFinite: EXPECT_FALSE(std::isfinite(v)) << v; break;
            case Out::kNaN: EXPECT_TRUE(std::isnan(v)) << v; break;
            case Out::kFinite:
                EXPECT_TRUE(std::isfinite(v)) << v;
                EXPECT_NE(v, kUnwritten);
                break;
            case Out::kEqual: EXPECT_EQ(v, o.value); break;
            case Out::kNear: EXPECT_NEAR(v, o.value, o.tolerance); break;
            case Out::kUnwrittenValue: EXPECT_EQ(v, kUnwritten); break;
        }
    }
}

// --- helpers ----------------------------------------------------------------

int g_messages = 0;
void count_message(const char*) { ++g_messages; }

// Counts the messages shown while it lives.
struct MessageCounter {
    Message_Box_Handler previous;
    MessageCounter() : previous(Set_Message_Box_Handler(count_message)) { g_messages = 0; }
    ~MessageCounter() { Set_Message_Box_Handler(previous); }
    int count() const { return g_messages; }
};

template <typename T>
bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// A record whose every double is distinct, so that any field written shows.
_rpc_2 patterned_rpc() {
    _rpc_2 r;
    double* d = reinterpret_cast<double*>(&r);
    for (int i = 0; i < 177; ++i) d[i] = 0.25 * i - 13.0;
    return r;
}

_rpc_2 filled_rpc(double v) {
    _rpc_2 r;
    double* d = reinterpret_cast<double*>(&r);
    for (int i = 0; i < 177; ++i) d[i] = v;
    return r;
}

_rpc_2 zero_rpc() { return filled_rpc(0.0); }

_rpc_2 with(_rpc_2 r, double _rpc_2::*field, double v) {
    r.*field = v;
    return r;
}

_rpc_2 with_block(_rpc_2 r, double (_rpc_2::*block)[20], double v) {
    for (double& c : r.*block) c = v;
    return r;
}

_rpc_2 with_coeff(_rpc_2 r, double (_rpc_2::*block)[20], int k, double v) {
    (r.*block)[k] = v;
    return r;
}

// A fresh directory, removed with everything in it at the end of the row.
struct TempDir {
    std::string path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorrask_sweep_XXXXXX";
        if (mkdtemp(&pattern[0])) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Names in the directory, to see that nothing was left behind.
    int entry_count() const {
        const std::string command = "ls -A '" + path + "' | wc -l";
        std::FILE* f = popen(command.c_str(), "r");
        int n = -1;
        if (f) {
            if (std::fscanf(f, "%d", &n) != 1) n = -1;
            pclose(f);
        }
        return n;
    }
};

// An RPC text of the ten header values and the 80 coefficients, every value
// given by the same word, with a correction section of the same word.
std::string rpc_text_of(const std::string& value, int numbers = 90, bool correction = true) {
    std::string s;
    for (int i = 0; i < numbers && i < 10; ++i) s += "KEY: " + value + " unit\n";
    for (int i = 10; i < numbers; ++i) s += "COEFF " + value + "\n";
    if (correction && numbers == 90) {
        s += "RFM_CORRECTION_PARAMETERS:\n";
        for (int i = 0; i < 6; ++i) s += "C " + value + "\n";
    }
    return s;
}

// --- RPC file: read -----------------------------------------------------------

// Reads path into a patterned record; on success the outputs are the
// header's first value and the first coefficient and correction.
Outcome read_rpc(const std::string& path) {
    MessageCounter messages;
    const _rpc_2 before = patterned_rpc();
    _rpc_2 r = before;
    Outcome o;
    o.result = CLASS_RFM().ReadRPCParameters(path.c_str(), &r);
    o.messages = messages.count();
    o.inputs_untouched = o.result == 1 ? same_bytes(r.RESERVED_1, before.RESERVED_1) &&
                                             same_bytes(r.RESERVED_2, before.RESERVED_2)
                                       : same_bytes(r, before);
    o.outputs = {r.LINE_OFF, r.LINE_NUM_COEFF[0], r.SAMP_DEN_COEFF[19], r.CL0, r.CSL};
    return o;
}

Outcome read_rpc_text(const std::string& content) {
    TempDir dir;
    return read_rpc(dir.file("image.rpc", content));
}

Expect read_refused() {
    // A refusal leaves the record as it was: its first fields keep the pattern.
    const _rpc_2 p = patterned_rpc();
    return {0, 1, {equal(p.LINE_OFF), equal(p.LINE_NUM_COEFF[0]), equal(p.SAMP_DEN_COEFF[19]),
                   equal(p.CL0), equal(p.CSL)}};
}

Expect read_all(Out value) { return {1, 0, std::vector<Out>(5, value)}; }

void add_read_rows(std::vector<Row>& rows) {
    rows.push_back({"Read_MissingFile",
                    [] {
                        TempDir dir;
                        return read_rpc(dir.path + "/absent.rpc");
                    },
                    read_refused()});
    rows.push_back({"Read_MissingDirectory",
                    [] {
                        TempDir dir;
                        return read_rpc(dir.path + "/absent/image.rpc");
                    },
                    read_refused()});
    rows.push_back({"Read_Directory",
                    [] {
                        TempDir dir;
                        return read_rpc(dir.path);
                    },
                    read_refused()});
    rows.push_back({"Read_EmptyPath", [] { return read_rpc(""); }, read_refused()});
    rows.push_back({"Read_PathLongerThanMessageBuffer",
                    [] {
                        TempDir dir;
                        return read_rpc(dir.path + "/" + std::string(200, 'd') + "/" +
                                        std::string(200, 'e') + "/" + std::string(200, 'f'));
                    },
                    read_refused()});
    rows.push_back({"Read_EmptyFile", [] { return read_rpc_text(""); }, read_refused()});
    rows.push_back({"Read_OnlyWhiteSpace", [] { return read_rpc_text(" \t\r\n\n \f\v"); },
                    read_refused()});
    rows.push_back({"Read_NineHeaderValues", [] { return read_rpc_text(rpc_text_of("1.5", 9)); },
                    read_refused()});
    rows.push_back({"Read_89Numbers", [] { return read_rpc_text(rpc_text_of("1.5", 89)); },
                    read_refused()});
    rows.push_back({"Read_WordForAHeaderNumber",
                    [] {
                        std::string s = rpc_text_of("2");
                        s.replace(s.find("KEY: 2"), 6, "KEY: x");
                        return read_rpc_text(s);
                    },
                    read_refused()});
    rows.push_back({"Read_WordForTheLastCoefficient",
                    [] {
                        std::string s = rpc_text_of("2", 90, false);
                        s.replace(s.rfind("COEFF 2"), 7, "COEFF -");
                        return read_rpc_text(s);
                    },
                    read_refused()});
    rows.push_back({"Read_BinaryBytes",
                    [] { return read_rpc_text(std::string("\0\xff\x01\x80 12 \0 3e", 12)); },
                    read_refused()});
    // Numbers a formatted scan accepts, whatever they are.
    rows.push_back({"Read_AllNaN", [] { return read_rpc_text(rpc_text_of("nan")); }, read_all(nan())});
    rows.push_back({"Read_AllInfinite", [] { return read_rpc_text(rpc_text_of("-inf")); },
                    read_all(equal(-kInf))});
    rows.push_back({"Read_Overflow", [] { return read_rpc_text(rpc_text_of("1e999")); },
                    read_all(equal(kInf))});
    rows.push_back({"Read_Underflow", [] { return read_rpc_text(rpc_text_of("-1e-999")); },
                    read_all(equal(0.0))});
    rows.push_back({"Read_MissingMarkerEverywhere",
                    [] { return read_rpc_text(rpc_text_of("-99999.0")); },
                    read_all(equal(POINT_MISSING))});
    rows.push_back({"Read_HugeValues", [] { return read_rpc_text(rpc_text_of("1.7976931348623157e308")); },
                    read_all(equal(std::numeric_limits<double>::max()))});
    rows.push_back({"Read_KeysAndUnitsLongerThanTheirBuffers",
                    [] {
                        std::string s;
                        const std::string key(300, 'K');
                        for (int i = 0; i < 10; ++i) s += key + " 3 " + key + "\n";
                        for (int i = 0; i < 80; ++i) s += key + " 3\n";
                        s += "RFM_CORRECTION_PARAMETERS:\n";
                        for (int i = 0; i < 6; ++i) s += key + " 3\n";
                        return read_rpc_text(s);
                    },
                    read_all(equal(3.0))});
    rows.push_back({"Read_SectionWordLongerThanItsBuffer",
                    [] { return read_rpc_text(rpc_text_of("4", 90, false) + std::string(2000, 'W') + " C 1\n"); },
                    {1, 0, {equal(4), equal(4), equal(4), equal(0), equal(0)}}});
}

// --- RPC file: write ----------------------------------------------------------

struct WriteOutcome {
    int result;
    int messages;
};

WriteOutcome write_rpc(const std::string& path, const _rpc_2& r) {
    MessageCounter messages;
    const int result = CLASS_RFM().WriteRPCParameters(path.c_str(), r);
    return {result, messages.count()};
}

// A failed write leaves the directory as it was: nothing created, nothing
// left behind.
Outcome write_refused_in(const TempDir& dir, const std::string& path) {
    const int entries = dir.entry_count();
    const WriteOutcome w = write_rpc(path, fixtures::realistic_rpc());
    Outcome o;
    o.result = w.result;
    o.messages = w.messages;
    o.inputs_untouched = dir.entry_count() == entries;
    return o;
}

// Writes r and reads it back; outputs as read_rpc's.
Outcome write_and_read_back(const _rpc_2& r) {
    TempDir dir;
    const std::string path = dir.path + "/image.rpc";
    const WriteOutcome w = write_rpc(path, r);
    Outcome o = read_rpc(path);
    o.result = w.result == 1 ? o.result : 0;
    o.messages += w.messages;
    o.inputs_untouched = o.inputs_untouched && dir.entry_count() == 1;
    return o;
}

void add_write_rows(std::vector<Row>& rows) {
    rows.push_back({"Write_MissingDirectory",
                    [] {
                        TempDir dir;
                        return write_refused_in(dir, dir.path + "/absent/image.rpc");
                    },
                    refused(0, 1)});
    rows.push_back({"Write_PathIsADirectory",
                    [] {
                        TempDir dir;
                        const std::string sub = dir.path + "/images";
                        mkdir(sub.c_str(), 0755);
                        Outcome o = write_refused_in(dir, sub);
                        struct stat st;
                        o.inputs_untouched =
                            o.inputs_untouched && stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                        return o;
                    },
                    refused(0, 1)});
    rows.push_back({"Write_ParentIsAFile",
                    [] {
                        TempDir dir;
                        const std::string file = dir.file("plain", "x");
                        return write_refused_in(dir, file + "/image.rpc");
                    },
                    refused(0, 1)});
    rows.push_back({"Write_EmptyPath",
                    [] {
                        TempDir dir;
                        return write_refused_in(dir, "");
                    },
                    refused(0, 1)});
    rows.push_back({"Write_PathLongerThanMessageBuffer",
                    [] {
                        TempDir dir;
                        return write_refused_in(dir, dir.path + "/" + std::string(250, 'a') + "/" +
                                                         std::string(250, 'b') + "/" + std::string(250, 'c'));
                    },
                    refused(0, 1)});
    // Whatever the record holds, the file reads back to it.
    rows.push_back({"Write_AllNaN", [] { return write_and_read_back(filled_rpc(kNaN)); },
                    read_all(nan())});
    rows.push_back({"Write_AllInfinite", [] { return write_and_read_back(filled_rpc(-kInf)); },
                    read_all(equal(-kInf))});
    rows.push_back({"Write_HugeValues",
                    [] { return write_and_read_back(filled_rpc(-std::numeric_limits<double>::max())); },
                    read_all(equal(-std::numeric_limits<double>::max()))});
    rows.push_back({"Write_MissingMarkerEverywhere",
                    [] { return write_and_read_back(filled_rpc(POINT_MISSING)); },
                    read_all(equal(POINT_MISSING))});
    rows.push_back({"Write_AllZero", [] { return write_and_read_back(zero_rpc()); },
                    read_all(equal(0.0))});
}

// --- ground to image ------------------------------------------------------

Outcome project(const _rpc_2& r, double lon, double lat, double h) {
    MessageCounter messages;
    const _rpc_2 before = r;
    double sample = kUnwritten, line = kUnwritten;
    Outcome o;
    o.result = CLASS_RFM().BackProjectionRMF(r, &sample, &line, lon, lat, h);
    o.messages = messages.count();
    o.inputs_untouched = same_bytes(r, before);
    o.outputs = {sample, line};
    return o;
}

// The fixture's footprint centre, a little off the offsets.
constexpr double kLon = 108.96, kLat = 34.24, kH = 320.0;

Expect projected(Out sample, Out line) { return {1, 0, {sample, line}}; }

void add_projection_rows(std::vector<Row>& rows) {
    const _rpc_2 good = fixtures::realistic_rpc();
    double ref_sample = 0, ref_line = 0;
    CLASS_RFM().BackProjectionRMF(good, &ref_sample, &ref_line, kLon, kLat, kH);

    struct GroundCase {
        const char* name;
        double lon, lat, h;
    };
    const GroundCase ground[] = {
        {"NaNLongitude", kNaN, kLat, kH},      {"NaNLatitude", kLon, kNaN, kH},
        {"NaNHeight", kLon, kLat, kNaN},       {"InfiniteLongitude", kInf, kLat, kH},
        {"MinusInfiniteLatitude", kLon, -kInf, kH}, {"InfiniteHeight", kLon, kLat, kInf},
        {"HugeLongitude", 1e308, kLat, kH},    {"HugeNegativeLongitude", -1e308, kLat, kH},
    };
    for (const GroundCase& g : ground)
        rows.push_back({std::string("Project_") + g.name,
                        [good, g] { return project(good, g.lon, g.lat, g.h); },
                        projected(non_finite(), non_finite())});
    rows.push_back({"Project_MissingMarkerGroundPoint",
                    [good] { return project(good, POINT_MISSING, POINT_MISSING, POINT_MISSING); },
                    projected(finite(), finite())});

    struct RecordCase {
        const char* name;
        _rpc_2 rpc;
        Expect expect;
    };
    const RecordCase records[] = {
        {"ZeroLatitudeScale", with(good, &_rpc_2::LAT_SCALE, 0), projected(non_finite(), non_finite())},
        {"ZeroLongitudeScale", with(good, &_rpc_2::LONG_SCALE, 0), projected(non_finite(), non_finite())},
        {"ZeroHeightScale", with(good, &_rpc_2::HEIGHT_SCALE, 0), projected(non_finite(), non_finite())},
        // A zero image scale pins that coordinate to its offset.
        {"ZeroLineScale", with(good, &_rpc_2::LINE_SCALE, 0), projected(equal(ref_sample), equal(good.LINE_OFF))},
        {"ZeroSampleScale", with(good, &_rpc_2::SAMP_SCALE, 0), projected(equal(good.SAMP_OFF), equal(ref_line))},
        // An infinite model coordinate reaches the other one through its
        // zero cross term (0 * inf).
        {"ZeroSampleDenominator", with_block(good, &_rpc_2::SAMP_DEN_COEFF, 0),
         projected(non_finite(), nan())},
        {"ZeroLineDenominator", with_block(good, &_rpc_2::LINE_DEN_COEFF, 0),
         projected(nan(), non_finite())},
        {"NaNLineOffset", with(good, &_rpc_2::LINE_OFF, kNaN), projected(nan(), nan())},
        {"NaNCoefficient", with_coeff(good, &_rpc_2::SAMP_NUM_COEFF, 7, kNaN), projected(nan(), nan())},
        {"InfiniteCorrection", with(good, &_rpc_2::CSL, kInf), projected(non_finite(), equal(ref_line))},
        {"AllZeroRecord", zero_rpc(), projected(nan(), nan())},
        {"AllNaNRecord", filled_rpc(kNaN), projected(nan(), nan())},
        // Every field -99999: both ratios are 1, the model gives -199998 in
        // both coordinates, and the correction makes it
        // (1 - 99999 - 99999) * -199998 - 99999.
        {"MissingMarkerRecord", filled_rpc(POINT_MISSING),
         projected(equal(199997.0 * 199998.0 - 99999.0), equal(199997.0 * 199998.0 - 99999.0))},
    };
    for (const RecordCase& c : records)
        rows.push_back({std::string("Project_") + c.name,
                        [c] { return project(c.rpc, kLon, kLat, kH); }, c.expect});
}

// --- the table --------------------------------------------------------------

std::vector<Row> all_rows() {
    std::vector<Row> rows;
    add_read_rows(rows);
    add_write_rows(rows);
    add_projection_rows(rows);
    return rows;
}

const std::vector<Row>& table() {
    static const std::vector<Row> rows = all_rows();
    return rows;
}

class BadInputSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BadInputSweep, KeepsItsPromise) {
    const Row& row = table()[GetParam()];
    check(row, row.call());
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputSweep, ::testing::Range<std::size_t>(0, table().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return table()[info.param].name;
                         });

}  // namespace

// Every public operation with degenerate input: NaN, infinities, zero scales
// and denominators, all-zero records, counts at and beyond their limits,
// the missing-measurement marker everywhere, missing and odd paths. Each row
// says what the operation promises for its input: a refusal (result, one
// message, everything the caller passed left as it was), non-finite outputs,
// or documented values. Run under the sanitizers, the same rows show that
// none of it reads out of bounds, overflows or leaks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/message_capture.h"
#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/point_record.hpp"

namespace {

// Runs a table of named calls with degenerate arguments through the reading, writing, projection,
// intersection, adjustment and map functions, and compares what each did with what its row
// expects. A row's call builds its own input, catches messages, presets the outputs with a marker
// value and returns an Outcome, which check then compares with the row's Expect. The add_
// functions fill the table group by group, and the parameterised test at the end runs one test per
// row, found by its index. The map functions keep their zone set-up between calls, so those rows
// set up a known zone first where the call depends on one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A value no operation computes: outputs still holding it were not written.
constexpr double kUnwritten = 7.77e77;

// --- what a row checks ------------------------------------------------------

// What one output must be.
struct Out {
    // kNonFinite accepts NaN and both infinities, while kNaN rejects infinities. A row uses kNaN
    // only where the result has to be exactly that, and kAny where no promise is made.
    enum Kind { kAny, kNonFinite, kNaN, kFinite, kEqual, kNear, kUnwrittenValue } kind;
    // Read for kEqual and kNear; the other kinds ignore it.
    double value = 0;
    double tolerance = 0;
};
Out any() { return {Out::kAny}; }
Out near(double v, double tolerance) { return {Out::kNear, v, tolerance}; }
Out non_finite() { return {Out::kNonFinite}; }
Out nan() { return {Out::kNaN}; }
Out finite() { return {Out::kFinite}; }
Out equal(double v) { return {Out::kEqual, v}; }
// For outputs the call must leave alone: they have to hold the preset marker still.
Out unwritten() { return {Out::kUnwrittenValue}; }

// What a call did.
struct Outcome {
    int result = -1;               // -1 for operations without a result
    int messages = 0;              // messages shown through the handler
    bool inputs_untouched = true;  // records, arrays, files the call must not change
    std::vector<double> outputs;
};

// Mirrors Outcome, with a condition in place of each output value. The flag comes last and
// defaults to true, so that most rows can leave it out. Operations without a result expect -1, the
// value Outcome starts with.
struct Expect {
    int result;
    int messages;
    std::vector<Out> outputs;
    bool inputs_untouched = true;
};

// Refused: the result, one message (or none), nothing written.
Expect refused(int result, int messages, std::size_t output_count = 0) {
    // output_count has to equal the number of outputs the call collects, because check compares
    // the two sizes; rows whose call collects none use the default of 0.
    return {result, messages, std::vector<Out>(output_count, unwritten()), true};
}

// The call is stored and not made while the table is built, so it runs inside its own test. The
// name becomes part of the test's name, so it must be unique and consist of letters, digits and
// underscores.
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
    // Fatal, because the loop below indexes both vectors by the same i.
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
                // The marker is itself a finite number, so finiteness alone would let an unwritten
                // output pass.
                EXPECT_NE(v, kUnwritten);
                break;
            // Exact comparison. Infinities of the same sign are equal, and so are 0.0 and -0.0,
            // but a NaN would fail here, which is why it has a kind of its own.
            case Out::kEqual: EXPECT_EQ(v, o.value); break;
            case Out::kNear: EXPECT_NEAR(v, o.value, o.tolerance); break;
            case Out::kUnwrittenValue: EXPECT_EQ(v, kUnwritten); break;
        }
    }
}

// --- helpers ----------------------------------------------------------------

int shown(const fixtures::MessageCapture& capture) {
    return static_cast<int>(capture.messages().size());
}

template <typename T>
bool same_bytes(const T& a, const T& b) {
    // Bytes are compared because == would call an untouched NaN changed and would miss a 0.0
    // turned into -0.0. T must be a plain record or array without pointers to content.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    // The sizes are checked first so that memcmp stays within both buffers, and it is skipped for
    // empty vectors, whose data pointer may be null.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// A record whose every double is distinct, so that any field written shows.
_rpc_2 patterned_rpc() {
    // The record is filled through a pointer as 177 consecutive doubles, so this depends on its
    // layout. The values run from -13 in steps of 0.25, which are exact in binary; only i = 52
    // gives 0.
    _rpc_2 r;
    double* d = reinterpret_cast<double*>(&r);
    for (int i = 0; i < 177; ++i) d[i] = 0.25 * i - 13.0;
    return r;
}

// Sets all 177 doubles, reserved fields included, to the same value.
_rpc_2 filled_rpc(double v) {
    _rpc_2 r;
    double* d = reinterpret_cast<double*>(&r);
    for (int i = 0; i < 177; ++i) d[i] = v;
    return r;
}

_rpc_2 zero_rpc() { return filled_rpc(0.0); }

// Takes the record by value and returns the changed copy, so that a table can derive many spoiled
// records from one good one.
_rpc_2 with(_rpc_2 r, double _rpc_2::*field, double v) {
    r.*field = v;
    return r;
}

_rpc_2 with_block(_rpc_2 r, double (_rpc_2::*block)[20], double v) {
    for (double& c : r.*block) c = v;
    return r;
}

// Changes a single coefficient of one polynomial, where with_block replaces all 20.
_rpc_2 with_coeff(_rpc_2 r, double (_rpc_2::*block)[20], int k, double v) {
    (r.*block)[k] = v;
    return r;
}

// A fresh directory, removed with everything in it at the end of the row.
struct TempDir {
    // Stays empty when the directory could not be created; the destructor then removes nothing.
    std::string path;
    TempDir() {
        // An unset and an empty TMPDIR both fall back to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorrask_sweep_XXXXXX";
        // mkdtemp replaces the six X characters in the buffer it is given, so it needs the
        // string's own writable storage.
        if (mkdtemp(&pattern[0])) path = pattern;
    }
    ~TempDir() {
        // The error_code overload is used so that a failed removal does not throw out of a
        // destructor.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = path + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Names in the directory, to see that nothing was left behind.
    int entry_count() const {
        // Gives -1 when the directory cannot be listed, so that an error is not mistaken for an
        // empty directory.
        std::error_code error;
        int n = 0;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error))
            ++n;
        return error ? -1 : n;
    }
};

// An RPC text of the ten header values and the 80 coefficients, every value
// given by the same word, with a correction section of the same word.
std::string rpc_text_of(const std::string& value, int numbers = 90, bool correction = true) {
    std::string s;
    // The first ten numbers are followed by a unit word and the rest are not. A count of 9 stops
    // inside the header, and 89 gives ten header lines and 79 coefficients, one too few.
    for (int i = 0; i < numbers && i < 10; ++i) s += "KEY: " + value + " unit\n";
    for (int i = 10; i < numbers; ++i) s += "COEFF " + value + "\n";
    // The correction section is added only to a complete set of 90 numbers, so the shortened texts
    // end at their last number.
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
    fixtures::MessageCapture messages;
    const _rpc_2 before = patterned_rpc();
    _rpc_2 r = before;
    Outcome o;
    o.result = CLASS_RFM().ReadRPCParameters(path.c_str(), &r);
    o.messages = shown(messages);
    // After a successful read just the two reserved blocks must keep their pattern, since the rest
    // is meant to be replaced. After a refusal the whole record is compared.
    o.inputs_untouched = o.result == 1 ? same_bytes(r.RESERVED_1, before.RESERVED_1) &&
                                             same_bytes(r.RESERVED_2, before.RESERVED_2)
                                       : same_bytes(r, before);
    // One value from the start of the header, the first and last coefficient and the first and
    // last correction: enough to notice a read that stops early or is shifted by a field.
    o.outputs = {r.LINE_OFF, r.LINE_NUM_COEFF[0], r.SAMP_DEN_COEFF[19], r.CL0, r.CSL};
    return o;
}

Outcome read_rpc_text(const std::string& content) {
    // The directory must outlive the read; it is removed after the return value has been formed.
    TempDir dir;
    return read_rpc(dir.file("image.rpc", content));
}

Expect read_refused() {
    // A refusal leaves the record as it was: its first fields keep the pattern.
    const _rpc_2 p = patterned_rpc();
    // The record is preset with the pattern and not with the marker, so the expected outputs are
    // the pattern's own values.
    return {0, 1, {equal(p.LINE_OFF), equal(p.LINE_NUM_COEFF[0]), equal(p.SAMP_DEN_COEFF[19]),
                   equal(p.CL0), equal(p.CSL)}};
}

// For texts whose numbers are all the same word, so that the five outputs share one condition.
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
    // Opening a directory for reading can succeed on some systems, with the failure appearing at
    // the first read, so this takes a different path from a missing file.
    rows.push_back({"Read_Directory",
                    [] {
                        TempDir dir;
                        return read_rpc(dir.path);
                    },
                    read_refused()});
    rows.push_back({"Read_EmptyPath", [] { return read_rpc(""); }, read_refused()});
    // The three components alone come to 600 characters, so a message that quotes the path has to
    // cut it.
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
    // The two short texts stop one number before a boundary: 9 of the 10 header values, then 89 of
    // the 90 numbers.
    rows.push_back({"Read_NineHeaderValues", [] { return read_rpc_text(rpc_text_of("1.5", 9)); },
                    read_refused()});
    rows.push_back({"Read_89Numbers", [] { return read_rpc_text(rpc_text_of("1.5", 89)); },
                    read_refused()});
    rows.push_back({"Read_WordForAHeaderNumber",
                    [] {
                        std::string s = rpc_text_of("2");
                        // find returns the first header line, so the very first number is the one
                        // that cannot be parsed.
                        s.replace(s.find("KEY: 2"), 6, "KEY: x");
                        return read_rpc_text(s);
                    },
                    read_refused()});
    rows.push_back({"Read_WordForTheLastCoefficient",
                    [] {
                        // Built without the correction section, so the last COEFF line is the 90th
                        // number and nothing follows it. A lone minus sign does not form a number.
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
    // Equality is enough here, as an infinity equals another of the same sign.
    rows.push_back({"Read_AllInfinite", [] { return read_rpc_text(rpc_text_of("-inf")); },
                    read_all(equal(-kInf))});
    // Too large for a double, so the conversion yields infinity, and the read still counts as a
    // success.
    rows.push_back({"Read_Overflow", [] { return read_rpc_text(rpc_text_of("1e999")); },
                    read_all(equal(kInf))});
    // Too small for a double: the conversion yields a negative zero, which compares equal to 0.0.
    rows.push_back({"Read_Underflow", [] { return read_rpc_text(rpc_text_of("-1e-999")); },
                    read_all(equal(0.0))});
    rows.push_back({"Read_MissingMarkerEverywhere",
                    [] { return read_rpc_text(rpc_text_of("-99999.0")); },
                    read_all(equal(POINT_MISSING))});
    rows.push_back({"Read_HugeValues", [] { return read_rpc_text(rpc_text_of("1.7976931348623157e308")); },
                    read_all(equal(std::numeric_limits<double>::max()))});
    // Keys and units of 300 characters must not spill over or be taken for the number that follows
    // them, so each value still has to read back as 3.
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
    // The 90 numbers are complete, so the read succeeds. The long word does not announce a
    // correction section, so the "C 1" after it is ignored and the corrections are 0.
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
    // The capture is local to this function, so messages from a read that follows are counted
    // separately.
    fixtures::MessageCapture messages;
    const int result = CLASS_RFM().WriteRPCParameters(path.c_str(), r);
    return {result, shown(messages)};
}

// A failed write leaves the directory as it was: nothing created, nothing
// left behind.
Outcome write_refused_in(const TempDir& dir, const std::string& path) {
    // Counted before the attempt, so files and directories the row prepared itself belong to the
    // baseline. A new entry, such as a half-written file, would change the count.
    const int entries = dir.entry_count();
    const WriteOutcome w = write_rpc(path, fixtures::realistic_rpc());
    Outcome o;
    o.result = w.result;
    o.messages = w.messages;
    o.inputs_untouched = dir.entry_count() == entries;
    return o;
}

// Writes r and reads it back; outputs as read_rpc's.
Outcome write_and_read_back(const _rpc_2& r, const std::string& name = "image.rpc") {
    TempDir dir;
    const std::string path = dir.path + "/" + name;
    const WriteOutcome w = write_rpc(path, r);
    Outcome o = read_rpc(path);
    // The result is 1 only if both the write and the read succeeded; the messages of the two are
    // added, so one from either side shows.
    o.result = w.result == 1 ? o.result : 0;
    o.messages += w.messages;
    // Exactly one entry may exist afterwards: the written file, with no temporary one beside it.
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
                        // Made before write_refused_in takes its count, so that the directory
                        // itself does not look like something left behind.
                        mkdir(sub.c_str(), 0755);
                        Outcome o = write_refused_in(dir, sub);
                        struct stat st;
                        // An entry count alone would miss a directory replaced by a file of the
                        // same name, so the path must still be a directory after the refused
                        // write.
                        o.inputs_untouched =
                            o.inputs_untouched && stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                        return o;
                    },
                    refused(0, 1)});
    rows.push_back({"Write_ParentIsAFile",
                    [] {
                        TempDir dir;
                        // A path that runs through an ordinary file fails differently from one
                        // whose directory does not exist, and has to leave that file in place.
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
    // More than 750 characters are added to the path, in components that are short enough to be
    // valid file names on their own.
    rows.push_back({"Write_PathLongerThanMessageBuffer",
                    [] {
                        TempDir dir;
                        return write_refused_in(dir, dir.path + "/" + std::string(250, 'a') + "/" +
                                                         std::string(250, 'b') + "/" + std::string(250, 'c'));
                    },
                    refused(0, 1)});
    // A name as long as a file name can be (255 bytes) is written like any
    // other: the new file that replaces it must not need a longer name.
    rows.push_back({"Write_LongestFileName",
                    [] { return write_and_read_back(filled_rpc(2.5), std::string(251, 'n') + ".rpc"); },
                    read_all(equal(2.5))});
    // Whatever the record holds, the file reads back to it.
    rows.push_back({"Write_AllNaN", [] { return write_and_read_back(filled_rpc(kNaN)); },
                    read_all(nan())});
    // Negative infinity and, below, the largest finite doubles have to survive the trip through
    // text without a change of sign or value.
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
    fixtures::MessageCapture messages;
    const _rpc_2 before = r;
    // Both outputs start as the marker, so a call that returns 1 without writing them fails the
    // finite rows.
    double sample = kUnwritten, line = kUnwritten;
    Outcome o;
    o.result = CLASS_RFM().BackProjectionRMF(r, &sample, &line, lon, lat, h);
    o.messages = shown(messages);
    o.inputs_untouched = same_bytes(r, before);
    // Sample comes first and line second here, and the expectations made by projected follow that
    // order.
    o.outputs = {sample, line};
    return o;
}

// The fixture's footprint centre, a little off the offsets.
constexpr double kLon = 108.96, kLat = 34.24, kH = 320.0;

Expect projected(Out sample, Out line) { return {1, 0, {sample, line}}; }

void add_projection_rows(std::vector<Row>& rows) {
    const _rpc_2 good = fixtures::realistic_rpc();
    double ref_sample = 0, ref_line = 0;
    // The projection with the good record is the reference for rows in which spoiling one image
    // coordinate must leave the other exactly as it was.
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
    // One bad ground coordinate has to spoil both image coordinates, since both polynomials use
    // all three. The lambdas copy the record and the case, because they run long after this
    // function has returned.
    for (const GroundCase& g : ground)
        rows.push_back({std::string("Project_") + g.name,
                        [good, g] { return project(good, g.lon, g.lat, g.h); },
                        projected(non_finite(), non_finite())});
    // The marker has no special meaning to this function: it is an ordinary, if distant, number
    // and gives finite coordinates.
    rows.push_back({"Project_MissingMarkerGroundPoint",
                    [good] { return project(good, POINT_MISSING, POINT_MISSING, POINT_MISSING); },
                    projected(finite(), finite())});

    struct RecordCase {
        const char* name;
        _rpc_2 rpc;
        Expect expect;
    };
    // Each case carries its own expectation because the spoiled field decides how far the damage
    // spreads: a ground scale ruins both outputs, an image scale just one, and an infinite
    // sample-by-line correction leaves the line exact.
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

// --- image to ground: one ray ---------------------------------------------------

Outcome single_ray(const _rpc_2& r, double sample, double line, double h) {
    fixtures::MessageCapture messages;
    const _rpc_2 before = r;
    // The ground outputs get the same marker as the image outputs above and are returned as
    // longitude, then latitude.
    double lon = kUnwritten, lat = kUnwritten;
    Outcome o;
    o.result = CLASS_RFM().SingleRayIntersectionRMF(r, sample, line, &lon, &lat, h);
    o.messages = shown(messages);
    o.inputs_untouched = same_bytes(r, before);
    o.outputs = {lon, lat};
    return o;
}

Expect ground2(Out lon, Out lat) { return {1, 0, {lon, lat}}; }

void add_single_ray_rows(std::vector<Row>& rows) {
    const _rpc_2 good = fixtures::realistic_rpc();
    double sample = 0, line = 0;
    // The exact image of the known ground point, so that in the rows below the spoiled argument or
    // record is the only thing wrong.
    CLASS_RFM().BackProjectionRMF(good, &sample, &line, kLon, kLat, kH);

    struct ImageCase {
        const char* name;
        double sample, line, h;
    };
    // Longitude and latitude are solved together, so one bad image coordinate or height has to
    // show in both.
    const ImageCase image[] = {
        {"NaNSample", kNaN, line, kH},         {"NaNLine", sample, kNaN, kH},
        {"NaNHeight", sample, line, kNaN},     {"InfiniteSample", kInf, line, kH},
        {"MinusInfiniteLine", sample, -kInf, kH}, {"InfiniteHeight", sample, line, kInf},
        {"HugeSample", 1e308, line, kH},
    };
    for (const ImageCase& c : image)
        rows.push_back({std::string("SingleRay_") + c.name,
                        [good, c] { return single_ray(good, c.sample, c.line, c.h); },
                        ground2(non_finite(), non_finite())});
    // Far outside the image the iteration need not converge, but it still
    // ends after its passes with the result 1.
    rows.push_back({"SingleRay_MissingMarkerImagePoint",
                    [good] { return single_ray(good, POINT_MISSING, POINT_MISSING, POINT_MISSING); },
                    ground2(any(), any())});

    struct RecordCase {
        const char* name;
        _rpc_2 rpc;
    };
    _rpc_2 no_determinant = good;  // (1 + CLL)(1 + CSS) - CSL CLS = 0
    // Both diagonal factors become 0, which leaves the determinant at 0 as long as the good
    // record's CSL times CLS is 0. The affine correction then cannot be undone.
    no_determinant.CLL = -1;
    no_determinant.CSS = -1;
    const RecordCase records[] = {
        {"ZeroLatitudeScale", with(good, &_rpc_2::LAT_SCALE, 0)},
        {"ZeroLongitudeScale", with(good, &_rpc_2::LONG_SCALE, 0)},
        {"ZeroHeightScale", with(good, &_rpc_2::HEIGHT_SCALE, 0)},
        {"ZeroLineScale", with(good, &_rpc_2::LINE_SCALE, 0)},
        {"ZeroSampleScale", with(good, &_rpc_2::SAMP_SCALE, 0)},
        {"ZeroSampleDenominator", with_block(good, &_rpc_2::SAMP_DEN_COEFF, 0)},
        {"ZeroLineDenominator", with_block(good, &_rpc_2::LINE_DEN_COEFF, 0)},
        {"ZeroCorrectionDeterminant", no_determinant},
        {"AllZeroRecord", zero_rpc()},
        {"AllNaNRecord", filled_rpc(kNaN)},
    };
    // Zero image scales are harmless when projecting into the image, but not here, where the image
    // coordinate has to be carried back through them. All the cases therefore expect non-finite
    // ground coordinates.
    for (const RecordCase& c : records)
        rows.push_back({std::string("SingleRay_") + c.name,
                        [c, sample, line] { return single_ray(c.rpc, sample, line, kH); },
                        ground2(non_finite(), non_finite())});
}

// --- image to ground: two or more rays ----------------------------------------

// A point seen by count views (cycling through the fixture's five), with its
// exact image coordinates.
struct Rays {
    // The three vectors run in parallel: entry i is one ray, that is a record with its sample and
    // line.
    std::vector<_rpc_2> rpc;
    std::vector<double> sample, line;
};

Rays rays(int count) {
    Rays r;
    const std::vector<_rpc_2> views = fixtures::multi_view(fixtures::kMaxViews);
    // A count of 0 or below still gets two rays, so that the pointers handed over are valid and
    // the refusal comes from the count alone.
    const int n = count > 0 ? count : 2;  // arrays for a refused count still exist
    for (int i = 0; i < n; ++i) {
        // Wraps around the five views: with 64 rays, views 0 to 3 occur 13 times and view 4 occurs
        // 12 times; with 65 each occurs 13 times.
        r.rpc.push_back(views[i % views.size()]);
        double s = 0, l = 0;
        // Each ray is measured by projecting the same ground point with its own record, so the
        // rays meet exactly and the intersection has a known answer.
        CLASS_RFM().BackProjectionRMF(r.rpc.back(), &s, &l, kLon, kLat, kH);
        r.sample.push_back(s);
        r.line.push_back(l);
    }
    return r;
}

// Outputs lon, lat, h, sigma_h. Untouched means: the records always, and for
// a refused count also the two arrays.
Outcome space(int count, Rays r, bool with_sigma = true) {
    fixtures::MessageCapture messages;
    // r is this function's own copy, and a second copy is taken because the call receives pointers
    // it can write through.
    const Rays before = r;
    double lon = kUnwritten, lat = kUnwritten, h = kUnwritten, sigma = kUnwritten;
    Outcome o;
    o.result = CLASS_RFM().SpaceIntersectionRMF(count, r.rpc.data(), r.sample.data(), r.line.data(),
                                                &lon, &lat, &h, with_sigma ? &sigma : nullptr);
    o.messages = shown(messages);
    // With an accepted count the sample and line arrays are left out of the comparison, so changes
    // to them are allowed; the records are compared in both cases.
    o.inputs_untouched = same_bytes(r.rpc, before.rpc) &&
                         (count >= 2 || (same_bytes(r.sample, before.sample) &&
                                         same_bytes(r.line, before.line)));
    // When no sigma pointer was passed, the fourth output still holds the marker, which is what
    // the null-pointer row expects.
    o.outputs = {lon, lat, h, sigma};
    return o;
}

Expect intersected() {
    // The rays are exact, so the tolerances only allow for rounding and the end of the iteration:
    // 1e-9 degrees is about a tenth of a millimetre. For the same reason sigma_h must be close to
    // 0.
    return {1, 0, {near(kLon, 1e-9), near(kLat, 1e-9), near(kH, 1e-5), near(0, 1e-3)}};
}

void add_space_rows(std::vector<Row>& rows) {
    const struct {
        const char* name;
        int count;
    } refused_counts[] = {{"Count1", 1},
                          {"Count0", 0},
                          {"CountMinus1", -1},
                          {"CountMinus99999", -99999},
                          {"CountIntMin", std::numeric_limits<int>::min()}};
    // These refusals show one message. The singular and spoiled rows further down are refused
    // without any, so a caller has the result alone to go by.
    for (const auto& c : refused_counts) {
        const int count = c.count;
        rows.push_back({std::string("Space_") + c.name, [count] { return space(count, rays(count)); },
                        refused(0, 1, 4)});
    }
    rows.push_back({"Space_Count2", [] { return space(2, rays(2)); }, intersected()});
    // 64 and 65 images lie on either side of the adjustments' limit; intersection has no such
    // limit, so both counts must give the same point.
    rows.push_back({"Space_Count64", [] { return space(64, rays(64)); }, intersected()});
    rows.push_back({"Space_Count65", [] { return space(65, rays(65)); }, intersected()});
    rows.push_back({"Space_NullSigma", [] { return space(2, rays(2), false); },
                    {1, 0, {near(kLon, 1e-9), near(kLat, 1e-9), near(kH, 1e-5), unwritten()}}});
    // Two identical rays: the normal matrix is singular, nothing is stored.
    // The records have no height terms, so that the height column is zero
    // and the singularity exact, not left to rounding.
    rows.push_back({"Space_IdenticalRays",
                    [] {
                        Rays r = rays(2);
                        // The indices of the terms that contain height in the usual 20-term order.
                        // Without them a change of height moves neither image coordinate.
                        for (const int k : {3, 5, 6, 9, 10, 13, 16, 17, 18, 19})
                            for (double* c : {r.rpc[0].LINE_NUM_COEFF, r.rpc[0].LINE_DEN_COEFF,
                                              r.rpc[0].SAMP_NUM_COEFF, r.rpc[0].SAMP_DEN_COEFF})
                                c[k] = 0.0;
                        r.rpc[1] = r.rpc[0];
                        // The record has changed, so the measurement is made again with it; the
                        // old one belonged to different polynomials.
                        CLASS_RFM().BackProjectionRMF(r.rpc[0], &r.sample[0], &r.line[0], kLon, kLat, kH);
                        // Copied and not projected again, so that the two rays are equal to the
                        // last bit.
                        r.sample[1] = r.sample[0];
                        r.line[1] = r.line[0];
                        return space(2, r);
                    },
                    refused(0, 0, 4)});
    struct Spoil {
        const char* name;
        std::function<void(Rays&)> spoil;
    };
    // Some cases spoil the first ray and some the second, as a fault in either has to stop the
    // result from being stored.
    const Spoil spoiled[] = {
        {"NaNSample", [](Rays& r) { r.sample[1] = kNaN; }},
        {"InfiniteLine", [](Rays& r) { r.line[0] = kInf; }},
        {"ZeroLatitudeScale", [](Rays& r) { r.rpc[1].LAT_SCALE = 0; }},
        {"ZeroHeightScale", [](Rays& r) { r.rpc[0].HEIGHT_SCALE = 0; }},
        {"ZeroSampleScale", [](Rays& r) { r.rpc[0].SAMP_SCALE = 0; }},
        {"ZeroLineDenominator", [](Rays& r) { for (double& c : r.rpc[1].LINE_DEN_COEFF) c = 0; }},
        {"AllZeroRecords", [](Rays& r) { r.rpc[0] = r.rpc[1] = zero_rpc(); }},
        {"NaNRecord", [](Rays& r) { r.rpc[1] = filled_rpc(kNaN); }},
    };
    for (const Spoil& s : spoiled)
        rows.push_back({std::string("Space_") + s.name,
                        [s] {
                            // Built anew in each call, because the spoiling function changes its
                            // argument in place.
                            Rays r = rays(2);
                            s.spoil(r);
                            return space(2, r);
                        },
                        refused(0, 0, 4)});
}

// --- block adjustment -------------------------------------------------------

using Adjustment = int (CLASS_RFM::*)(int, _rpc_2*, int, POINT_STRUCT*, double*);

// What an adjustment may write: the six corrections of every record, the
// coordinates, sigmas and gross-error flag of every point. A copy of the
// block with those taken out must stay as it was.
void mask_writable(fixtures::Block& b) {
    // Applied to the original and to the adjusted copy, so the fields set to 0 here compare equal
    // and a difference in the remaining fields shows as a stray write.
    for (_rpc_2& r : b.rpc) r.CL0 = r.CLS = r.CLL = r.CS0 = r.CSS = r.CSL = 0;
    for (POINT_STRUCT& p : b.points) {
        p.lat = p.lon = p.h = p.sigma_lat = p.sigma_lon = p.sigma_h = 0;
        p.gross_error = 0;
    }
}

// Outputs: sigma0, the first record's CL0 and CS0, the first point's
// posterior sigma_h. A refusal must touch nothing at all; a run nothing
// but what it may write.
Outcome adjust(Adjustment op, int image_count, fixtures::Block b, int point_count) {
    fixtures::MessageCapture messages;
    fixtures::Block before = b;
    double sigma0 = kUnwritten;
    Outcome o;
    // The operation is a member pointer, so the same function serves the shift and affine
    // adjustments.
    o.result = (CLASS_RFM().*op)(image_count, b.rpc.data(), point_count, b.points.data(), &sigma0);
    o.messages = shown(messages);
    // Read from the first image and point whatever counts were passed, so the block needs at least
    // one of each. This must also precede the masking below, which sets these fields to 0.
    o.outputs = {sigma0, b.rpc[0].CL0, b.rpc[0].CS0, b.points[0].sigma_h};
    // Masking applies only after a completed run. After a refusal the blocks are compared as they
    // are, so even a cleared correction or a changed flag is reported.
    if (o.result == 1) {
        mask_writable(before);
        mask_writable(b);
    }
    o.inputs_untouched = same_bytes(b.rpc, before.rpc) && same_bytes(b.points, before.points);
    return o;
}

fixtures::Block small_block(int images = 3, int points = 40) {
    fixtures::BlockOptions o;
    o.images = images;
    o.points = points;
    if (images == 1) {  // a single image is adjusted on control points only
        o.min_images_per_point = o.max_images_per_point = 1;
        o.control_every = 1;
    }
    // Some noise leaves real residuals, so sigma0 in the healthy rows is not just rounding.
    o.noise_px = 0.2;
    return fixtures::make_block(o);
}

// Refused: 0, no message, sigma0 not written; the rest is in the untouched
// check.
Expect adjustment_refused() { return {0, 0, {unwritten(), any(), any(), any()}}; }
// The healthy runs need only give finite numbers here; their values are not compared.
Expect adjusted() { return {1, 0, {finite(), finite(), finite(), finite()}}; }
// Degenerate blocks still run to the end; what they give is not a number.
Expect adjusted_non_finite() { return {1, 0, {non_finite(), any(), any(), any()}}; }

void add_adjustment_rows(std::vector<Row>& rows) {
    const struct {
        const char* name;
        Adjustment op;
    } ops[] = {{"Shift", &CLASS_RFM::BlockAdjustmentRMF_Shift},
               {"Affine", &CLASS_RFM::BlockAdjustmentRMF_Affine}};
    // The block behind these calls has 3 images and 40 points, so a count of 65 or the largest int
    // must be turned down before the arrays are walked. 65 is one more than the 64 that a row
    // below accepts.
    const struct {
        const char* name;
        int images;
        int points;
    } refused_counts[] = {{"Images0", 0, 40},
                          {"ImagesMinus1", -1, 40},
                          {"Images65", 65, 40},
                          {"ImagesMinus99999", -99999, 40},
                          {"ImagesIntMin", std::numeric_limits<int>::min(), 40},
                          {"ImagesIntMax", std::numeric_limits<int>::max(), 40},
                          {"Points0", 3, 0},
                          {"PointsMinus1", 3, -1},
                          {"PointsIntMin", 3, std::numeric_limits<int>::min()}};
    for (const auto& op : ops) {
        const std::string prefix = std::string("Adjust") + op.name + "_";
        const Adjustment f = op.op;
        for (const auto& c : refused_counts) {
            const int images = c.images, points = c.points;
            rows.push_back({prefix + c.name, [f, images, points] {
                                return adjust(f, images, small_block(), points);
                            },
                            adjustment_refused()});
        }
        // small_block(1) makes every point a control point seen once, since a single view cannot
        // fix a point's position by itself.
        rows.push_back({prefix + "Images1", [f] { return adjust(f, 1, small_block(1), 40); }, adjusted()});
        rows.push_back({prefix + "Images64", [f] { return adjust(f, 64, small_block(64, 400), 400); },
                        adjusted()});
        // The block holds 40 points but only the first is passed. In the shift model it gives at
        // most 6 image rows and 3 control rows against 6 + 3 = 9 unknowns, so no redundancy is
        // left for sigma0 to be divided by.
        rows.push_back({prefix + "Points1", [f] { return adjust(f, 3, small_block(), 1); },
                        adjusted_non_finite()});

        // The expectation is a default, so the cases below name one only when they differ from the
        // usual non-finite sigma0.
        struct Spoil {
            const char* name;
            std::function<void(fixtures::Block&)> spoil;
            Expect expect = adjusted_non_finite();
        };
        // Without a single measurement the image blocks are singular: the
        // corrections are not numbers, while sigma0 sums nothing but the
        // control points' zero misclosures.
        const Expect unmeasured = {1, 0, {any(), non_finite(), non_finite(), any()}};
        // Each case changes the block's contents and keeps its counts within the limits, so the
        // adjustment has to accept the input and run to the end.
        const Spoil spoiled[] = {
            {"NothingMeasured",
             [](fixtures::Block& b) {
                 // Goes through all the image slots of a record, not just the three in use, so
                 // that no measurement can remain.
                 for (POINT_STRUCT& p : b.points)
                     for (int j = 0; j < vorrask::kMaxBlockImages; ++j)
                         vorrask::remove_measurement(p, j);
             },
             unmeasured},
            {"MissingMarkerEverywhere",
             [](fixtures::Block& b) {
                 for (POINT_STRUCT& p : b.points) {
                     // The kind is saved because the blank record replaces the whole point;
                     // control points have to stay control points for their rows to enter the
                     // system.
                     const std::int16_t kind = p.kind;
                     p = vorrask::blank_point();
                     p.kind = kind;
                     p.lat = p.lon = p.h = POINT_MISSING;
                     p.sigma_lat = p.sigma_lon = p.sigma_h = POINT_MISSING;
                 }
             },
             unmeasured},
            {"ZeroControlSigmas",
             [](fixtures::Block& b) {
                 // The weight of a control coordinate divides by its sigma, so a sigma of 0 makes
                 // it infinite.
                 for (POINT_STRUCT& p : b.points)
                     if (vorrask::is_control(p)) p.sigma_lat = p.sigma_lon = p.sigma_h = 0;
             }},
            {"NaNMeasurement",
             [](fixtures::Block& b) {
                 // Only measurements that exist are replaced; writing NaN into an empty slot would
                 // turn a missing measurement into a present one.
                 for (int j = 0; j < 3; ++j)
                     if (vorrask::is_measured(b.points[5], j)) b.points[5].sample[j] = kNaN;
             }},
            {"InfiniteTieCoordinates",
             [](fixtures::Block& b) {
                 // A tie point has no coordinate rows, so the infinity enters as its starting
                 // estimate.
                 for (POINT_STRUCT& p : b.points)
                     if (vorrask::is_tie(p)) p.lat = kInf;
             }},
            {"HugeLongitudes",
             [](fixtures::Block& b) {
                 for (POINT_STRUCT& p : b.points) p.lon = 1e308;
             }},
            {"AllZeroRecords",
             [](fixtures::Block& b) {
                 for (_rpc_2& r : b.rpc) r = zero_rpc();
             }},
            {"ZeroScaleRecord", [](fixtures::Block& b) { b.rpc[1].LAT_SCALE = 0; }},
        };
        for (const Spoil& s : spoiled)
            rows.push_back({prefix + s.name,
                            [f, s] {
                                // Both the block and the spoiling are local to the call, so the
                                // cases do not affect each other or the other adjustment.
                                fixtures::Block b = small_block();
                                s.spoil(b);
                                return adjust(f, 3, b, static_cast<int>(b.points.size()));
                            },
                            s.expect});
    }
}

// --- coordinate systems -----------------------------------------------------

// A fixed WGS84 point inside national zone 19 (6 degrees) and UTM zone 49.
constexpr double kMapLon = 111.2, kMapLat = 34.5, kMapH = 420.0;

// A state of the national set-up as the conversions see it: the grid
// coordinates of the fixed point.
std::vector<double> national_fingerprint() {
    // The set-up is held inside the library and cannot be read directly. Converting a fixed point
    // makes it visible: a changed datum, width or zone would give different grid coordinates.
    double e = 0, n = 0, h = 0;
    WGS84_2_CHINA(kMapLon, kMapLat, kMapH, &e, &n, &h);
    return {e, n, h};
}

// Refused set-ups leave the state as it was: set up a known zone first.
Outcome national_init(int datum, int width, int zone) {
    fixtures::MessageCapture messages;
    // Without a known set-up first, the fingerprint would depend on which rows ran earlier.
    CHINA_Coords_Parameter_Init(2050, 6, 19);
    const std::vector<double> before = national_fingerprint();
    Outcome o;
    o.result = CHINA_Coords_Parameter_Init(datum, width, zone);
    // The comparison is by bytes, so a refused call that altered even one constant used by the
    // conversion shows up.
    o.inputs_untouched = same_bytes(national_fingerprint(), before);
    o.messages = shown(messages);
    return o;
}

// Messages of the UTM conversions go to standard output; they count as
// messages here.
struct StdoutMessages {
    // Capturing starts on construction and ends in count(), so the object has to be made before
    // the conversion and count() called exactly once after it.
    StdoutMessages() { ::testing::internal::CaptureStdout(); }
    int count() {
        const std::string text = ::testing::internal::GetCapturedStdout();
        // Printed text cannot be split into messages reliably, so any amount of it counts as one.
        return text.empty() ? 0 : 1;
    }
};

using MapConversion = void (CLASS_RFM::*)(int, int, double, double, double, double*, double*, double*);

Outcome convert(MapConversion f, int type, int zone, double a, double b, double c) {
    fixtures::MessageCapture messages;
    StdoutMessages printed;
    // With an unknown type or zone the conversion returns nothing and reports nothing, so these
    // presets are the only way to see that it gave up.
    double x = kUnwritten, y = kUnwritten, z = kUnwritten;
    (CLASS_RFM().*f)(type, zone, a, b, c, &x, &y, &z);
    Outcome o;
    // Messages can arrive through the handler or on standard output; the sum catches both.
    o.messages = shown(messages) + printed.count();
    o.outputs = {x, y, z};
    return o;
}

// -1 stands for "no result", as these conversions return void.
Expect untouched3() { return {-1, 0, {unwritten(), unwritten(), unwritten()}}; }
Expect converted(Out a, Out b, Out c, int messages = 0) { return {-1, messages, {a, b, c}}; }

void add_coordinate_rows(std::vector<Row>& rows) {
    // The bad zones bracket the accepted range: 12 and 24 for the 6-degree width, 23 and 47 for
    // the 3-degree width. The other rows spoil the datum or the width while keeping zone 19.
    const struct {
        const char* name;
        int datum, width, zone;
    } bad_set_ups[] = {
        {"UnknownDatum", 2051, 6, 19},      {"DatumZero", 0, 6, 19},
        {"DatumIntMin", std::numeric_limits<int>::min(), 6, 19},
        {"Width4", 2050, 4, 19},            {"Width0", 2049, 0, 19},
        {"WidthMinus6", 2050, -6, 19},      {"Zone12Of6", 2050, 6, 12},
        {"Zone24Of6", 2049, 6, 24},         {"Zone23Of3", 2050, 3, 23},
        {"Zone47Of3", 2049, 3, 47},         {"ZoneMinus19", 2050, 6, -19},
        {"ZoneIntMax", 2050, 3, std::numeric_limits<int>::max()},
    };
    for (const auto& c : bad_set_ups) {
        const int datum = c.datum, width = c.width, zone = c.zone;
        // A refused set-up is silent: result 0 and no message. The state check is part of the call
        // itself.
        rows.push_back({std::string("NationalInit_") + c.name,
                        [datum, width, zone] { return national_init(datum, width, zone); },
                        {0, 0, {}}});
    }

    // Types and zones the conversions do not know: outputs as passed.
    const struct {
        const char* name;
        int type, zone;
    } unknown[] = {
        {"TypeMinus1", -1, 19}, {"Type1", 1, 19}, {"Type6", 6, 19}, {"Type99", 99, 19},
        {"TypeIntMin", std::numeric_limits<int>::min(), 19},
        {"UtmZone0", 0, 0},     {"UtmZone61", 0, 61}, {"UtmZoneMinus61", 0, -61},
        {"UtmZoneIntMin", 0, std::numeric_limits<int>::min()},
        {"Type2Zone12", 2, 12}, {"Type3Zone47", 3, 47}, {"Type4Zone0", 4, 0},
        {"Type5ZoneMinus30", 5, -30},
    };
    // One list serves both directions, since type and zone must be rejected in the same way
    // whichever way the conversion goes.
    for (const auto& c : unknown) {
        const int type = c.type, zone = c.zone;
        rows.push_back({std::string("Geographic2Map_") + c.name,
                        [type, zone] {
                            return convert(&CLASS_RFM::Geographic2Map, type, zone, kMapLon, kMapLat, kMapH);
                        },
                        untouched3()});
        rows.push_back({std::string("Map2Geographic_") + c.name,
                        [type, zone] {
                            // An ordinary easting with the zone number 19 in front of the usual
                            // 500000, so the coordinates give no reason for a refusal.
                            return convert(&CLASS_RFM::Map2Geographic, type, zone, 19500000.0, 3800000.0, kMapH);
                        },
                        untouched3()});
    }

    // Known types and zones with degenerate coordinates.
    const struct {
        const char* name;
        int type, zone;
        double lon, lat, h;
        Expect expect;
    } forward[] = {
        {"NationalNaNLongitude", 2, 19, kNaN, kMapLat, kMapH, converted(nan(), nan(), nan())},
        {"NationalNaNHeight", 4, 19, kMapLon, kMapLat, kNaN, converted(nan(), nan(), nan())},
        {"NationalInfiniteLatitude", 3, 37, kMapLon, kInf, kMapH, converted(nan(), nan(), nan())},
        {"NationalHugeLongitude", 2, 19, 1e300, kMapLat, kMapH, converted(any(), any(), any())},
        {"NationalMissingMarker", 5, 37, POINT_MISSING, POINT_MISSING, POINT_MISSING,
         converted(any(), any(), any())},
        {"UtmNaNLatitude", 0, 49, kMapLon, kNaN, kMapH, converted(nan(), nan(), equal(kMapH))},
        {"UtmInfiniteLongitude", 0, -49, kInf, kMapLat, kMapH, converted(non_finite(), non_finite(), equal(kMapH))},
        {"UtmHugeLongitude", 0, 49, 1e300, kMapLat, kMapH, converted(any(), any(), equal(kMapH))},
        {"UtmMissingMarker", 0, 1, POINT_MISSING, POINT_MISSING, POINT_MISSING,
         converted(any(), any(), equal(POINT_MISSING))},
    };
    // The whole case is copied into the lambda, as the array is gone by the time the row runs.
    for (const auto& c : forward)
        rows.push_back({std::string("Geographic2Map_") + c.name,
                        [c] { return convert(&CLASS_RFM::Geographic2Map, c.type, c.zone, c.lon, c.lat, c.h); },
                        c.expect});

    // The same faults in the other direction. Finite but absurd coordinates promise nothing beyond
    // a normal return without a message, while NaN and infinity must stay visible in the outputs.
    const struct {
        const char* name;
        int type, zone;
        double e, n, h;
        Expect expect;
    } inverse[] = {
        {"NationalNaNEasting", 2, 19, kNaN, 3800000.0, kMapH, converted(nan(), nan(), nan())},
        {"NationalInfiniteNorthing", 4, 19, 19500000.0, kInf, kMapH, converted(nan(), nan(), nan())},
        {"NationalHugeNorthing", 3, 37, 37500000.0, 1e300, kMapH, converted(any(), any(), any())},
        {"NationalMissingMarker", 5, 37, POINT_MISSING, POINT_MISSING, POINT_MISSING,
         converted(any(), any(), any())},
        {"UtmNaNNorthing", 0, 49, 500000.0, kNaN, kMapH, converted(nan(), nan(), equal(kMapH))},
        {"UtmInfiniteEasting", 0, -49, kInf, 3800000.0, kMapH, converted(non_finite(), non_finite(), equal(kMapH))},
        {"UtmHugeNorthing", 0, 49, 500000.0, 1e300, kMapH, converted(any(), any(), equal(kMapH))},
        {"UtmMissingMarker", 0, 60, POINT_MISSING, POINT_MISSING, POINT_MISSING,
         converted(any(), any(), equal(POINT_MISSING))},
    };
    for (const auto& c : inverse)
        rows.push_back({std::string("Map2Geographic_") + c.name,
                        [c] { return convert(&CLASS_RFM::Map2Geographic, c.type, c.zone, c.e, c.n, c.h); },
                        c.expect});
}

// The exported projection and datum functions on a set-up zone.
Outcome tm(bool forward, double a, double b) {
    fixtures::MessageCapture messages;
    // The zone is set up before the projection is initialised, and both precede the call, so the
    // row does not depend on the state that earlier rows left.
    CHINA_Coords_Parameter_Init(2049, 3, 37);
    TM_Projection_Init();
    double x = kUnwritten, y = kUnwritten;
    Outcome o;
    // Unlike the class's conversions these functions return a result, and the rows expect 1 even
    // for input that is not a number.
    o.result = forward ? TM_Projection_Forward(a, b, &x, &y) : TM_Projection_Inverse(a, b, &x, &y);
    o.messages = shown(messages);
    o.outputs = {x, y};
    return o;
}

Outcome datum(bool to_wgs84, double a, double b, double c) {
    fixtures::MessageCapture messages;
    // Repeated in every call, as the set-up is shared and the projection rows use a different
    // datum and zone.
    CHINA_Coords_Parameter_Init(2050, 6, 19);
    double x = kUnwritten, y = kUnwritten, z = kUnwritten;
    if (to_wgs84)
        CHINA_2_WGS84(a, b, c, &x, &y, &z);
    else
        WGS84_2_CHINA(a, b, c, &x, &y, &z);
    Outcome o;
    // The result stays at -1 because both conversions return void.
    o.messages = shown(messages);
    o.outputs = {x, y, z};
    return o;
}

void add_projection_function_rows(std::vector<Row>& rows) {
    // The projection functions take radians, so the degrees are multiplied by pi / 180: 111.2
    // becomes about 1.9408 and 34.5 about 0.6021. The datum conversions below take degrees.
    const double lon = 111.2 * 0.017453292519943295, lat = 34.5 * 0.017453292519943295;
    const struct {
        const char* name;
        bool forward;
        double a, b;
        Expect expect;
    } cases[] = {
        {"TMForward_NaNLatitude", true, lon, kNaN, {1, 0, {nan(), nan()}}},
        {"TMForward_InfiniteLongitude", true, kInf, lat, {1, 0, {non_finite(), non_finite()}}},
        {"TMForward_HugeLongitude", true, 1e300, lat, {1, 0, {non_finite(), non_finite()}}},
        {"TMForward_MissingMarker", true, POINT_MISSING, POINT_MISSING, {1, 0, {finite(), finite()}}},
        {"TMInverse_NaNEasting", false, kNaN, 3800000.0, {1, 0, {nan(), nan()}}},
        {"TMInverse_InfiniteNorthing", false, 37500000.0, -kInf, {1, 0, {non_finite(), non_finite()}}},
        {"TMInverse_MissingMarker", false, POINT_MISSING, POINT_MISSING, {1, 0, {any(), any()}}},
    };
    // The marker taken as an angle in radians is still a valid argument for sine and cosine, so
    // its forward row expects finite values, while its inverse row promises nothing.
    for (const auto& c : cases)
        rows.push_back({c.name, [c] { return tm(c.forward, c.a, c.b); }, c.expect});

    // The datum change runs through coordinates that mix all three inputs, so one bad value must
    // reach every output.
    rows.push_back({"China2Wgs84_NaNNorthing", [] { return datum(true, 19500000.0, kNaN, kMapH); },
                    converted(nan(), nan(), nan())});
    rows.push_back({"China2Wgs84_InfiniteEasting", [] { return datum(true, kInf, 3800000.0, kMapH); },
                    converted(nan(), nan(), nan())});
    rows.push_back({"Wgs84_2China_NaNLatitude", [] { return datum(false, kMapLon, kNaN, kMapH); },
                    converted(nan(), nan(), nan())});
    rows.push_back({"Wgs84_2China_InfiniteHeight", [] { return datum(false, kMapLon, kMapLat, kInf); },
                    converted(non_finite(), non_finite(), non_finite())});
}

// --- the table --------------------------------------------------------------

std::vector<Row> all_rows() {
    // The order decides the index each test is run with, but the tests are named after their rows,
    // so a group can be added without renaming the others.
    std::vector<Row> rows;
    add_read_rows(rows);
    add_write_rows(rows);
    add_projection_rows(rows);
    add_single_ray_rows(rows);
    add_space_rows(rows);
    add_adjustment_rows(rows);
    add_coordinate_rows(rows);
    add_projection_function_rows(rows);
    return rows;
}

const std::vector<Row>& table() {
    // Built once, on first use. The instantiation, the name generator and the tests all ask for
    // the table, and a function-local static is ready whichever of them comes first.
    static const std::vector<Row> rows = all_rows();
    return rows;
}

// The parameter is an index and not a row, so the framework has a plain number to copy and print.
class BadInputSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BadInputSweep, KeepsItsPromise) {
    const Row& row = table()[GetParam()];
    // The call is made exactly once, here, and its outcome is complete before the first
    // comparison.
    check(row, row.call());
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputSweep, ::testing::Range<std::size_t>(0, table().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Gives the test the row's name in place of a bare number, so a
                             // failure points to its row and a single row can be run by filter.
                             return table()[info.param].name;
                         });

}  // namespace

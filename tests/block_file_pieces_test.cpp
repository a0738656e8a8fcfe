// The block file read in pieces on threads: the block and the first fault
// reported are those of the file read in one piece on one thread, whatever
// the pieces' size, the thread count and whether the stream can seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "block/block_file_text.h"
#include "vorrask/block.hpp"
#include "vorrask/threads.hpp"

namespace {

struct ThreadCountGuard {
    // Runs at the end of the scope, so a fatal assertion cannot leave four threads set for the
    // next test.
    ~ThreadCountGuard() { vorrask::set_thread_count(0); }
};

// Unlike ==, this tells -0.0 from 0.0 and accepts a NaN against the same NaN.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_block(const vorrask::Block& a, const vorrask::Block& b) {
    // The sizes are fatal checks because the loops below index both blocks by the length of the
    // first.
    ASSERT_EQ(a.images.size(), b.images.size());
    for (size_t j = 0; j < a.images.size(); ++j) {
        EXPECT_EQ(a.images[j].index, b.images[j].index);
        EXPECT_EQ(a.images[j].file, b.images[j].file);
        EXPECT_EQ(a.images[j].source_line, b.images[j].source_line);
    }
    ASSERT_EQ(a.points.size(), b.points.size());
    for (size_t k = 0; k < a.points.size(); ++k) {
        const vorrask::BlockPoint &p = a.points[k], &q = b.points[k];
        EXPECT_EQ(p.id, q.id);
        EXPECT_EQ(p.kind, q.kind);
        EXPECT_EQ(p.has_coords, q.has_coords);
        EXPECT_EQ(p.has_sigmas, q.has_sigmas);
        EXPECT_EQ(p.source_line, q.source_line);
        // Coordinates and sigmas must agree to the last bit, so a piece boundary may not change
        // how a number is parsed. The first pair names its type and the others take it over.
        for (auto [x, y] : {std::pair{p.lat, q.lat}, {p.lon, q.lon}, {p.h, q.h},
                            {p.sigma_lat, q.sigma_lat}, {p.sigma_lon, q.sigma_lon}, {p.sigma_h, q.sigma_h}})
            EXPECT_TRUE(same_bits(x, y)) << k;
    }
    EXPECT_EQ(a.point_start, b.point_start);
    EXPECT_EQ(a.measurement_lines, b.measurement_lines);
    ASSERT_EQ(a.measurements.size(), b.measurements.size());
    for (size_t q = 0; q < a.measurements.size(); ++q) {
        EXPECT_EQ(a.measurements[q].image, b.measurements[q].image);
        EXPECT_TRUE(same_bits(a.measurements[q].sample, b.measurements[q].sample));
        EXPECT_TRUE(same_bits(a.measurements[q].line, b.measurements[q].line));
    }
}

// The message of the read's refusal, "" where it reads.
std::string refusal(const std::string& text, size_t piece, bool points_required = true) {
    try {
        vorrask::detail::parse_block_text(text, "b.csv", points_required, false, piece);
    } catch (const vorrask::Error& e) {
        return e.what();
    }
    return "";
}

const char kHead[] =
    "# a block\n"
    "image,index,file\n"
    "image,0,a.rpc\n"
    "image,1,b.rpc\n"
    "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n"
    "point,C1,control,34.25,108.98,500,1e-06,1e-06,0.5\n"
    "point,T1,tie,,,,,,\n";
const char kMeasurements[] =
    "measurement,id,image,sample,line\n"
    "measurement,C1,0,10,20\n"
    "measurement,T1,0,11,21\n"
    "\n"
    "measurement,C1,1,12,22\n"
    "measurement,T1,1,13,23\n";

// Pieces from a line each to the whole file.
const size_t kPieces[] = {1, 5, 23, 64, size_t(1) << 20};

TEST(BlockFilePieces, TheFirstFaultInTheFileWinsWhateverThePiecesAndThreads) {
    const std::string head = kHead, meas = kMeasurements;
    const struct {
        std::string text, message;
    } cases[] = {
        // A row's own fault before a repeated id, and after one.
        {head + "point,T1,tie,,,,,,\n" + meas,
         "b.csv:8: field id \"T1\": expected a new point id (\"T1\" is already defined on line 7)"},
        {head + "point,T2,tie,x,,,,,\n" + "point,T1,tie,,,,,,\n" + meas,
         "b.csv:8: field lat \"x\": expected a latitude in degrees (-90 to 90)"},
        // An image index named twice (as written), before a bad point row.
        {"image,index,file\nimage,0,a.rpc\nimage,+0,b.rpc\n" + head.substr(head.find("point,id")) +
             "point,X,survey,,,,,,\n" + meas,
         "b.csv:3: field index \"+0\": expected a new image index (0 is already named on line 2)"},
        {"image,index,file\nimage,0,a.rpc\nimage,1,a.rpc\n" + head.substr(head.find("point,id")) + meas,
         "b.csv:3: field file \"a.rpc\": expected a file not named before (line 2 names it)"},
        // The first row of a type is its header; a later header row is a row.
        {head + "measurement,C1,0,10,20\n", "b.csv:8: header \"measurement,C1,0,10,20\": expected "
                                             "\"measurement,id,image,sample,line\""},
        {head + meas + "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n",
         "b.csv:14: field kind \"kind\": expected control, tie or check"},
        {head + meas + "tiepoint,T9\n",
         "b.csv:14: field 1 \"tiepoint\": expected the record type point, measurement or image"},
        {head + meas + "measurement,T1,1,13\n",
         "b.csv:14: 4 fields: expected 5 (measurement,id,image,sample,line)"},
        // The rules between rows once all rows are read.
        {head + meas + "measurement,T1,0,1,2\n",
         "b.csv:14: field image \"0\": expected one measurement per point and image (point \"T1\" "
         "has one in image 0 already)"},
        {head + meas + "measurement,T7,0,1,2\n", "b.csv:14: field id \"T7\": expected the id of a point row"},
        {head + meas + "measurement,T1,2,1,2\n", "b.csv:14: field image \"2\": expected the index of an image row"},
    };
    const ThreadCountGuard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (int threads : {1, 4}) {
            vorrask::set_thread_count(threads);
            // Each text is refused ten times, with five piece sizes on one and on four threads,
            // and the whole message has to match, line number included.
            for (size_t piece : kPieces) EXPECT_EQ(refusal(c.text, piece), c.message) << piece << " " << threads;
        }
    }
}

TEST(BlockFilePieces, AnyPiecesAndThreadsGiveTheSameBlock) {
    const std::string text = std::string(kHead) + kMeasurements + "point,C2,check,34.26,108.99,-0.0,,,\n" +
                             "measurement,C2,1,1e-05,+3\nmeasurement,C2,0,-7.25,0.30000000000000004";
    const ThreadCountGuard guard;
    vorrask::set_thread_count(1);
    // The piece is larger than the text and one thread is set, so this is the file read in one go,
    // the reference for the rest.
    const vorrask::Block whole = vorrask::detail::parse_block_text(text, "b.csv", true, false, size_t(1) << 20);
    ASSERT_EQ(whole.points.size(), 3u);
    // The lines are grouped by point: C1 has 9 and 12, T1 has 10 and 13, C2 has 15 and 16. Within
    // a point the order of the file stays, so C2 keeps image 1 before image 0.
    EXPECT_EQ(whole.measurement_lines, (std::vector<long>{9, 12, 10, 13, 15, 16}));
    for (int threads : {1, 4}) {
        vorrask::set_thread_count(threads);
        for (size_t piece : kPieces)
            expect_same_block(vorrask::detail::parse_block_text(text, "b.csv", true, false, piece), whole);
    }
    // Measurements alone: tie points in the order their ids first appear.
    const std::string alone = "measurement,id,image,sample,line\nmeasurement,Z,0,1,2\n"
                              "measurement,A,0,3,4\nmeasurement,Z,1,5,6\nmeasurement,A,1,7,8\n";
    // Still on the four threads set last in the loop above.
    for (size_t piece : kPieces) {
        const vorrask::Block b = vorrask::detail::parse_block_text(alone, "b.csv", false, false, piece);
        ASSERT_EQ(b.points.size(), 2u);
        EXPECT_EQ(b.points[0].id, "Z");
        EXPECT_EQ(b.measurement_lines, (std::vector<long>{2, 4, 3, 5}));
    }
}

// A block file of some megabytes: read in several pieces of the default size.
std::string big_block(size_t points) {
    std::string text = "image,index,file\nimage,0,a.rpc\nimage,1,b.rpc\nimage,2,c.rpc\n"
                       "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n";
    // Appending the digits of k keeps each latitude from 34.2 to below 34.3: k = 5 gives 34.25 and
    // k = 15000 gives 34.215000.
    for (size_t k = 0; k < points; ++k)
        text += "point,P" + std::to_string(k) + ",tie,34.2" + std::to_string(k) + ",108.9" +
                std::to_string(k) + ",50" + std::to_string(k % 10) + ",,,\n";
    text += "measurement,id,image,sample,line\n";
    // The multiplier shuffles the measurement rows against the point rows, so the reader has to
    // regroup them: with 30000 points, k = 1 names P7919 and k = 4 names P1676. The number of
    // points must share no factor with 7919, or some points would be measured twice in one image.
    for (size_t k = 0; k < points; ++k)
        for (int j = 0; j < 3; ++j)
            text += "measurement,P" + std::to_string((k * 7919) % points) + "," + std::to_string(j) + "," +
                    std::to_string(k) + ".25," + std::to_string(j * 1000 + k % 997) + ".5\n";
    return text;
}

vorrask::Block read(const std::string& text) {
    std::istringstream in(text);
    return vorrask::read_block(in, "b.csv");
}

std::string read_refusal(const std::string& text) {
    try {
        read(text);
    } catch (const vorrask::Error& e) {
        return e.what();
    }
    return "";
}

TEST(BlockFilePieces, ABigFileReadsTheSameOnOneAndFourThreads) {
    const std::string text = big_block(30000);
    // Below this size the file might be read in one piece, and the comparison would show nothing
    // about joining pieces.
    ASSERT_GT(text.size(), 3 * vorrask::detail::kBlockChunkBytes);
    const ThreadCountGuard guard;
    vorrask::set_thread_count(1);
    const vorrask::Block one = read(text);
    vorrask::set_thread_count(4);
    const vorrask::Block four = read(text);
    expect_same_block(one, four);
    EXPECT_EQ(one.measurements.size(), 90000u);

    // A bad row in the middle (among the points) and at the end.
    const size_t middle = text.find("point,P15000,");
    std::string bad_middle = text;
    // The replacement is as long as what it replaces, so nothing else in the file moves.
    bad_middle.replace(middle, std::strlen("point,P15000,tie"), "point,P15000,tye");
    // P1 already has a measurement in image 0, so this row also breaks the rule between rows. Its
    // own fault, the nan, is the one reported.
    const std::string bad_end = text + "measurement,P1,0,1,nan\n";
    // The text ends in a newline, so the count of newlines is the count of lines and the appended
    // row is the next one.
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    for (int threads : {1, 4}) {
        vorrask::set_thread_count(threads);
        EXPECT_EQ(read_refusal(bad_middle), "b.csv:15006: field kind \"tye\": expected control, tie or check");
        EXPECT_EQ(read_refusal(bad_end), "b.csv:" + std::to_string(lines + 1) +
                                             ": field line \"nan\": expected a line in pixels");
    }
}

// A source that cannot seek and hands out a few bytes at a time, as a pipe
// does; it fails after `fail_after` bytes where that is set.
class PipeBuffer : public std::streambuf {
public:
    // The default is larger than any position, so the source then runs to its end without failing.
    explicit PipeBuffer(std::string text, size_t fail_after = std::string::npos)
        : text_(std::move(text)), fail_after_(fail_after) {}

protected:
    // Called when the characters handed out are used up. Each call copies up to seven bytes into
    // piece_ and points the get area at them, so rows are cut at arbitrary places. The seek
    // functions are not overridden, and those of std::streambuf report failure.
    int_type underflow() override {
        if (pos_ >= text_.size()) return traits_type::eof();
        // The reading functions of std::istream catch this and set badbit, so a reader sees a bad
        // stream and not a plain end of file. The end is tested first, so a limit at or past the
        // size has no effect.
        if (pos_ >= fail_after_) throw std::ios_base::failure("device gone");
        const size_t n = std::min<size_t>(7, text_.size() - pos_);
        std::memcpy(piece_, text_.data() + pos_, n);
        pos_ += n;
        setg(piece_, piece_, piece_ + n);
        return traits_type::to_int_type(piece_[0]);
    }

private:
    std::string text_;
    size_t fail_after_;
    size_t pos_ = 0;
    char piece_[7];
};

TEST(BlockFilePieces, AStreamThatCannotSeekReadsTheSameAndAReadErrorComesAfterTheRowsBeforeIt) {
    const std::string text = std::string(kHead) + kMeasurements;
    PipeBuffer pipe(text);
    std::istream in(&pipe);
    expect_same_block(vorrask::read_block(in, "b.csv"), read(text));

    const auto refused = [](const std::string& text, size_t fail_after) {
        // The buffer is declared before the stream that points to it, so it is destroyed after it.
        PipeBuffer failing(text, fail_after);
        std::istream in(&failing);
        try {
            vorrask::read_block(in, "b.csv");
        } catch (const vorrask::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The source fails in the fifth line, the header of the points. The rows before it are good,
    // so the read error itself is reported, without a line number.
    EXPECT_EQ(refused(text, 70), "b.csv: read error");
    const std::string bad = std::string(kHead) + "point,T2,tie,x,,,,,\n" + kMeasurements;
    EXPECT_EQ(refused(bad, bad.size() - 10), "b.csv:8: field lat \"x\": expected a latitude in degrees (-90 to 90)");
}

}  // namespace

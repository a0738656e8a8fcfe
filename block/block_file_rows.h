// The rows of a block file, each checked by itself: a piece of the file's
// text (whole lines) is surveyed (its lines and rows counted) and then
// parsed into the places the reader gives it. The rules between rows are
// the reader's (block_file_read.cpp).
#ifndef VORRASK_BLOCK_FILE_ROWS_H
#define VORRASK_BLOCK_FILE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "vorrask/block.hpp"

namespace vorrask::detail {

enum BlockRowType { kImageRow, kPointRow, kMeasurementRow, kRowTypes };

// A measurement as read, before the rows are put in point order.
struct ReadMeasurement {
    BlockMeasurement m;
    std::int32_t point = -1;  // the number of its id, once the ids are known
    const char* id = nullptr;  // the id's text, in the file's text
    std::size_t id_size = 0;
    long line_no = 0;
    std::string_view id_text() const { return {id, id_size}; }
};

// The measurement rows of a file, in its order: storage for them, each row
// made by the thread that parses it (so that the pages are first touched
// there, not all by one thread beforehand). Only rows parsed are read.
class MeasurementRows {
public:
    explicit MeasurementRows(std::size_t n)
        : rows_(static_cast<ReadMeasurement*>(::operator new(n * sizeof(ReadMeasurement)))), size_(n) {}
    ~MeasurementRows() { ::operator delete(rows_); }
    MeasurementRows(const MeasurementRows&) = delete;
    MeasurementRows& operator=(const MeasurementRows&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ReadMeasurement* data() { return rows_; }
    ReadMeasurement& operator[](std::size_t i) { return rows_[i]; }
    const ReadMeasurement& operator[](std::size_t i) const { return rows_[i]; }
    ReadMeasurement* begin() { return rows_; }
    ReadMeasurement* end() { return rows_ + size_; }
    const ReadMeasurement* begin() const { return rows_; }
    const ReadMeasurement* end() const { return rows_ + size_; }

private:
    ReadMeasurement* rows_;
    std::size_t size_;
};
static_assert(std::is_trivially_destructible_v<ReadMeasurement>);

// A piece of the text before it is parsed.
struct ChunkSurvey {
    long lines = 0;
    // Per row type: the line (counted from 1 in the piece) of its first
    // row, 0 for none; and the number of its rows.
    long first_row[kRowTypes] = {0, 0, 0};
    std::size_t rows[kRowTypes] = {0, 0, 0};
};
ChunkSurvey survey_chunk(std::string_view chunk);

// Where a piece's rows go, and what the rest of the file tells it.
struct ChunkTarget {
    long first_line = 1;                       // the file line of its first line
    long header_line[kRowTypes] = {0, 0, 0};   // the file line of each type's header row
    BlockImage* images = nullptr;              // its data rows of each type, in order
    std::string_view* image_index_text = nullptr;  // per image row: its index as written
    BlockPoint* points = nullptr;
    ReadMeasurement* measurements = nullptr;  // storage: each row is made there
};

// Parses the piece's rows into the target until the first row that fails:
// returns that row's line and sets *error to its Error (names file, line
// and field), or returns 0 when every row is sound.
long parse_chunk(std::string_view chunk, const std::string& source, const ChunkTarget& target,
                 std::exception_ptr* error);

// "FILE:LINE: ", how messages begin.
std::string file_line(const std::string& source, long line_no);

}  // namespace vorrask::detail

#endif

// The rules a block's point meets, shared by the block file reader (which
// names the text it read) and the check of a block built in memory (which
// names the value it holds).
#ifndef VORRASK_BLOCK_POINT_RULES_H
#define VORRASK_BLOCK_POINT_RULES_H

#include <string>
#include <string_view>

#include "vorrask/block.hpp"

namespace vorrask::detail {

// The fields of a point row, by position.
enum PointField { kRowType, kId, kKind, kLat, kLon, kH, kSigmaLat, kSigmaLon, kSigmaH, kPointFields };
extern const char* const kPointFieldNames[kPointFields];

// Ids are written into white-space separated output, so they hold none.
bool valid_point_id(std::string_view id);
constexpr const char kPointIdExpected[] = "a point id (no blanks)";
constexpr const char kKindExpected[] = "control, tie or check";

// What a numeric field (kLat .. kSigmaH) must hold: empty when v does, else
// the "expected ..." text. NaN never does.
std::string field_expectation(int field, double v);
// The expectation of the field whatever its value (for text that is no number).
const char* field_expected(int field);

// A measurement's sample and line: finite pixels within ±1e9, never the
// legacy record's marker of a missing measurement.
constexpr double kMissingMarker = -99999.0;
constexpr double kMaxPixel = 1e9;
constexpr const char kSampleExpected[] = "a sample in pixels";
constexpr const char kLineExpected[] = "a line in pixels";
constexpr const char kSampleMarker[] = "a measured sample (leave the row out instead)";
constexpr const char kLineMarker[] = "a measured line (leave the row out instead)";
// The first faulty field of a measurement as "field F "v": expected ...",
// empty when it is sound.
std::string measurement_problem(const BlockMeasurement& m);

// What messages call point k of a block: its file and line where it was
// read, else its position and id ("point 3 (T0001): ").
std::string point_where(const Block& block, std::size_t k);

// Strict number text: the whole text is a finite decimal number (a leading
// '+' allowed), read to the nearest double.
bool parse_block_number(std::string_view text, double* value);
bool parse_block_index(std::string_view text, long* value);

// "field NAME is empty: expected ..." or "field NAME "text": expected ...".
std::string field_failure(const char* name, const std::string& text, const std::string& expected);

}  // namespace vorrask::detail

#endif

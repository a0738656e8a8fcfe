// The rules of a block's point record: which measurements count, which kind
// of point plays which role, and how many images a record can hold.
#ifndef VORRASK_ADJUSTMENT_POINT_RECORD_H
#define VORRASK_ADJUSTMENT_POINT_RECORD_H

#include <cstdint>

#include "rfm/vorrask.h"

namespace vorrask::detail {

// A record holds one measurement per image for this many images.
constexpr int kMaxBlockImages = 64;
static_assert(sizeof(POINT_STRUCT::sample) == kMaxBlockImages * sizeof(double),
              "one sample per image of a block");
static_assert(sizeof(POINT_STRUCT::line) == kMaxBlockImages * sizeof(double),
              "one line per image of a block");

// Known coordinates, weighted by the record's sigmas.
constexpr std::int16_t kControlPoint = 0;
// Coordinates estimated and written back. Any other kind is estimated too,
// but its record coordinates are left alone.
constexpr std::int16_t kTiePoint = 1;

// A point counts as measured in an image only when neither coordinate holds
// the marker; the comparison is exact, so -99999.000001 is a measurement.
inline bool is_measured(const POINT_STRUCT& p, int image) {
    return p.sample[image] != POINT_MISSING && p.line[image] != POINT_MISSING;
}

inline bool is_control(const POINT_STRUCT& p) { return p.kind == kControlPoint; }
inline bool is_tie(const POINT_STRUCT& p) { return p.kind == kTiePoint; }

}  // namespace vorrask::detail

#endif

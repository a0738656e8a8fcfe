// The rules of a block's point record (POINT_STRUCT): how many images it
// holds measurements for, which kind of point plays which role, what counts
// as a measurement, and the blank record to fill.
#ifndef VORRASK_POINT_RECORD_HPP
#define VORRASK_POINT_RECORD_HPP

#include <cstdint>
#include <cstring>

#include "vorrask.h"

namespace vorrask {

// A record holds one measurement per image for this many images: the most
// images a block can have.
constexpr int kMaxBlockImages = 64;
static_assert(sizeof(POINT_STRUCT::sample) == kMaxBlockImages * sizeof(double),
              "one sample per image of a block");
static_assert(sizeof(POINT_STRUCT::line) == kMaxBlockImages * sizeof(double),
              "one line per image of a block");

// POINT_STRUCT::kind. A control point's coordinates are known and weighted
// by the record's sigmas; a tie point's are estimated and written back. Any
// other kind (kCheckPoint, say) is estimated too, but its record coordinates
// are left alone, so that they can be compared with the estimate.
constexpr std::int16_t kControlPoint = 0;
constexpr std::int16_t kTiePoint = 1;
constexpr std::int16_t kCheckPoint = 2;

inline bool is_control(const POINT_STRUCT& p) { return p.kind == kControlPoint; }
inline bool is_tie(const POINT_STRUCT& p) { return p.kind == kTiePoint; }

// A point counts as measured in an image only when neither coordinate holds
// the marker; the comparison is exact, so -99999.000001 is a measurement.
inline bool is_measured(const POINT_STRUCT& p, int image) {
    return p.sample[image] != POINT_MISSING && p.line[image] != POINT_MISSING;
}

// Marks the point as not measured in the image.
inline void remove_measurement(POINT_STRUCT& p, int image) {
    p.sample[image] = POINT_MISSING;
    p.line[image] = POINT_MISSING;
}

// A record with every field 0 and no measurement: a control point at (0, 0,
// 0) until the caller fills it.
inline POINT_STRUCT blank_point() {
    POINT_STRUCT p;
    std::memset(&p, 0, sizeof(p));
    for (int j = 0; j < kMaxBlockImages; ++j) remove_measurement(p, j);
    return p;
}

}  // namespace vorrask

#endif

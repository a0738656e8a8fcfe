// Packed degrees-minutes-seconds: one double whose absolute value is
// DDD * 1000000 + MMM * 1000 + SS.ss and whose sign is the angle's
// (75 degrees 30 minutes is 75030000).
#ifndef VORRASK_COORDS_DMS_H
#define VORRASK_COORDS_DMS_H

namespace vorrask::detail {

// Status paksz reports for a field out of range.
constexpr int kIllegalDmsField = 1116;

// Message texts of a field out of range (degrees above 360, minutes or
// seconds above 60; the limits themselves are accepted).
extern const char kIllegalDmsDegrees[];
extern const char kIllegalDmsMinutes[];
extern const char kIllegalDmsSeconds[];

// Decodes a packed angle into decimal degrees with *status 0. On the first
// field out of range it shows that field's message, sets *status to 1116
// and returns -1.0. The integer parts are taken in floating point, so huge,
// infinite or NaN values are safe (NaN decodes to NaN with status 0).
double paksz(double packed, int* status);

}  // namespace vorrask::detail

#endif

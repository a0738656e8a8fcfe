/*
 * Decodes an angle packed into one double by peeling off degrees, then minutes, then seconds from
 * its magnitude, and puts the sign back at the end. Each field is checked before the next is
 * extracted, and the first one out of range leaves through a shared helper that shows the message
 * and sets the status.
 */
#include "coords/dms.h"

#include <cmath>

#include "rfm/message.h"

namespace vorrask::detail {

const char kIllegalDmsDegrees[] = "Illegal DMS field in paksz-deg";
const char kIllegalDmsMinutes[] = "Illegal DMS field in paksz-min";
const char kIllegalDmsSeconds[] = "Illegal DMS field in paksz-sec";

namespace {

constexpr double kPerDegreeField = 0.000001;  // packed units to degrees field
constexpr double kDegreeField = 1000000.0;
constexpr double kPerMinuteField = 0.001;     // packed units to minutes field
constexpr double kMinuteField = 1000.0;
constexpr double kMaxDegrees = 360.0;
constexpr double kMaxMinutes = 60.0;
constexpr double kMaxSeconds = 60.0;
constexpr double kSecondsPerDegree = 3600.0;
constexpr double kSecondsPerMinute = 60.0;
constexpr double kDegreesPerSecond = 0.0002777777777777778;  // 1 / 3600
constexpr double kBadFieldResult = -1.0;

// Callers must test *status and not the value: a packed -1000000 also decodes to -1.0, with status
// 0.
double refuse(const char* text, int* status) {
    show_message(text);
    *status = kIllegalDmsField;
    return kBadFieldResult;
}

}  // namespace

double paksz(double packed, int* status) {
    *status = 0;
    const double sign = packed < 0.0 ? -1.0 : 1.0;
    const double magnitude = std::fabs(packed);

    const double degrees = std::trunc(magnitude * kPerDegreeField);
    if (degrees > kMaxDegrees) return refuse(kIllegalDmsDegrees, status);

    const double rest = magnitude - degrees * kDegreeField;
    const double minutes = std::trunc(rest * kPerMinuteField);
    if (minutes > kMaxMinutes) return refuse(kIllegalDmsMinutes, status);

    const double seconds = rest - minutes * kMinuteField;
    if (seconds > kMaxSeconds) return refuse(kIllegalDmsSeconds, status);

    // For 75030000 the fields are 75, 30 and 0, giving 270000 + 1800 + 0 = 271800 seconds, or 75.5
    // degrees.
    return sign * (degrees * kSecondsPerDegree + minutes * kSecondsPerMinute + seconds) *
           kDegreesPerSecond;
}

}  // namespace vorrask::detail

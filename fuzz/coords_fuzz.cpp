// The coordinate conversions with fuzzed set-ups, types, zones and
// coordinates, and their numeric routines on any double. Checks:
//   - a refused set-up leaves the national state as it was;
//   - unknown types and zones leave the outputs as the caller passed them;
//   - the projections return 1 with both outputs written, or their failure
//     code with one message and the outputs unwritten;
//   - packed angles decode or are refused with one message;
//   - no float-to-integer overflow or other undefined behaviour anywhere.
// needs: coords/tm.h
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coords/dms.h"
#include "coords/geocentric.h"
#include "coords/national.h"
#include "coords/tm.h"
#include "fuzz_input.h"
#include "rfm/vorrask.h"

namespace {

int g_messages = 0;
void count_message(const char*) { ++g_messages; }

constexpr double kUnwritten = 7.77e77;

void require(bool condition) {
    if (!condition) std::abort();
}

// Types and zones the conversions know (see CLASS_RFM::Map2Geographic).
bool known(int type, int zone) {
    switch (type) {
        case 0: return zone != 0 && zone >= -60 && zone <= 60;
        case 2:
        case 4: return zone >= 13 && zone <= 23;
        case 3:
        case 5: return zone >= 24 && zone <= 46;
        default: return false;
    }
}

void set_up(fuzz::Input& in) {
    const int datum = in.byte() & 1 ? 2050 : in.count(2049);
    const int width = in.byte() & 1 ? 6 : in.count(3);
    const int zone = in.count(19);
    const vorrask::detail::NATIONAL_COORDS_RECORD before = vorrask::detail::NATIONAL_COORDS_PARAMETER;
    const int result = CHINA_Coords_Parameter_Init(datum, width, zone);
    require(result == 0 || result == 1);
    if (result == 0)
        require(std::memcmp(&before, &vorrask::detail::NATIONAL_COORDS_PARAMETER, sizeof(before)) == 0);
}

void map_conversion(fuzz::Input& in) {
    const int type = in.byte() % 8 - 1;
    const int zone = in.byte() & 1 ? in.in_range(-62, 62, 49) : in.count(19);
    const double a = in.value(type == 0 ? 111.2 : 19500000.0);
    const double b = in.value(type == 0 ? 34.5 : 3800000.0);
    const double c = in.value(420.0);
    double x = kUnwritten, y = kUnwritten, z = kUnwritten;
    g_messages = 0;
    if (in.byte() & 1)
        CLASS_RFM().Geographic2Map(type, zone, a, b, c, &x, &y, &z);
    else
        CLASS_RFM().Map2Geographic(type, zone, a, b, c, &x, &y, &z);
    if (!known(type, zone)) require(x == kUnwritten && y == kUnwritten && z == kUnwritten);
    // The outputs are written together or not at all.
    require((x == kUnwritten) == (y == kUnwritten));
}

void projection(fuzz::Input& in) {
    TM_Projection_Init();
    const double a = in.value(1.9);
    const double b = in.value(0.6);
    double x = kUnwritten, y = kUnwritten;
    g_messages = 0;
    const bool forward = in.byte() & 1;
    const int result = forward ? TM_Projection_Forward(a, b, &x, &y) : TM_Projection_Inverse(a, b, &x, &y);
    if (result == 1) {
        require(g_messages == 0 && x != kUnwritten && y != kUnwritten);
    } else {
        require(result == (forward ? 93 : 95));
        require(g_messages == 1 && x == kUnwritten && y == kUnwritten);
    }
}

void routines(fuzz::Input& in) {
    const double v = in.value(1.0);
    const double n = vorrask::detail::Normalize_Longitude(v);
    if (std::isfinite(v) && std::fabs(v) < 1e15) require(std::fabs(n) <= 3.15);
    const double s = vorrask::detail::Clamped_Asin(v);
    if (!std::isnan(v)) require(std::fabs(s) <= 1.5707963267948967);
    int status = -1;
    g_messages = 0;
    const double d = vorrask::detail::paksz(in.value(75000000.0), &status);
    require((status == 0 && g_messages == 0) ||
            (status == vorrask::detail::kIllegalDmsField && g_messages == 1));
    (void)d;
    double X = 0, Y = 0, Z = 0, lon = 0, lat = 0, h = 0;
    const int index = in.byte() % 40;
    const int r1 = vorrask::detail::Geodetic_2_Geocentric(index, in.value(111.2), in.value(34.5), in.value(420.0), &X, &Y, &Z);
    const int r2 = vorrask::detail::Geocentric_2_Geodetic(index, in.value(X), in.value(Y), in.value(Z), &lon, &lat, &h);
    require(r1 == r2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Set_Message_Box_Handler(count_message);
    // The UTM messages go to standard output; keep the fuzzer's log readable.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    while (!in.empty()) {
        switch (in.byte() % 4) {
            case 0: set_up(in); break;
            case 1: map_conversion(in); break;
            case 2: projection(in); break;
            default: routines(in); break;
        }
    }
    return 0;
}

// Single-ray and space intersection over realistic views with fuzzed fields,
// image points, heights and counts. Checks what the operations promise:
//   - the records are never written;
//   - the single ray returns 1 and writes both outputs;
//   - the space intersection shows one message and touches nothing for
//     fewer than two images, returns 0 or 1 otherwise, and when it returns 1
//     the height's precision is within its limit.
// needs: intersection/space_intersection.h
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "fuzz_input.h"
#include "rfm/vorrask.h"

namespace {

int g_messages = 0;
void count_message(const char*) { ++g_messages; }

constexpr double kUnwritten = 7.77e77;
constexpr int kMaxImages = 70;

void require(bool condition) {
    if (!condition) std::abort();
}

void single_ray(fuzz::Input& in, const std::vector<_rpc_2>& views) {
    _rpc_2 r = views[in.byte() % views.size()];
    in.spoil(&r);
    const _rpc_2 before = r;
    double sample = 0, line = 0;
    CLASS_RFM().BackProjectionRMF(r, &sample, &line, 108.96, 34.24, 320.0);
    sample = in.value(sample);
    line = in.value(line);
    const double h = in.value(320.0);
    double lon = kUnwritten, lat = kUnwritten;
    require(CLASS_RFM().SingleRayIntersectionRMF(r, sample, line, &lon, &lat, h) == 1);
    require(lon != kUnwritten && lat != kUnwritten);
    require(std::memcmp(&r, &before, sizeof(r)) == 0);
}

void space(fuzz::Input& in, const std::vector<_rpc_2>& views) {
    const int count = in.count(2);
    // Arrays as long as the count says; a refused count gets a small array.
    const int n = count >= 2 && count <= kMaxImages ? count : 2;
    if (count > kMaxImages) return;
    std::vector<_rpc_2> rpc;
    std::vector<double> sample, line;
    const double lon0 = in.value(108.96), lat0 = in.value(34.24), h0 = in.value(320.0);
    for (int i = 0; i < n; ++i) {
        rpc.push_back(views[in.byte(static_cast<std::uint8_t>(i)) % views.size()]);
        in.spoil(&rpc.back());
        double s = 0, l = 0;
        CLASS_RFM().BackProjectionRMF(rpc.back(), &s, &l, lon0, lat0, h0);
        sample.push_back(in.value(s));
        line.push_back(in.value(l));
    }
    const std::vector<_rpc_2> rpc_before = rpc;
    const std::vector<double> sample_before = sample, line_before = line;
    double lon = kUnwritten, lat = kUnwritten, h = kUnwritten, sigma = kUnwritten;
    const bool with_sigma = in.byte(1) & 1;
    g_messages = 0;
    const int result = CLASS_RFM().SpaceIntersectionRMF(count, rpc.data(), sample.data(), line.data(),
                                                        &lon, &lat, &h, with_sigma ? &sigma : nullptr);
    require(std::memcmp(rpc.data(), rpc_before.data(), rpc.size() * sizeof(_rpc_2)) == 0);
    if (count < 2) {
        require(result == 0 && g_messages == 1);
        require(lon == kUnwritten && lat == kUnwritten && h == kUnwritten && sigma == kUnwritten);
        require(std::memcmp(sample.data(), sample_before.data(), n * sizeof(double)) == 0);
        require(std::memcmp(line.data(), line_before.data(), n * sizeof(double)) == 0);
        return;
    }
    require(g_messages == 0);
    require(result == 0 || result == 1);
    // Either everything of the point is stored or nothing.
    const bool stored = lon != kUnwritten;
    require((lat != kUnwritten) == stored && (h != kUnwritten) == stored);
    if (with_sigma) require((sigma != kUnwritten) == stored);
    if (result == 1) require(stored && (!with_sigma || std::fabs(sigma) <= 1000.0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Set_Message_Box_Handler(count_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<_rpc_2> views = fixtures::multi_view(fixtures::kMaxViews);
    fuzz::Input in(data, size);
    if (in.byte() & 1)
        single_ray(in, views);
    else
        space(in, views);
    return 0;
}

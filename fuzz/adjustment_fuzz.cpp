// The two block adjustments on a small synthetic block with fuzzed counts,
// point kinds, coordinates, sigmas, measurements and record fields. Checks
// what they promise:
//   - image counts outside 1..64 and point counts below 1 give 0 and touch
//     nothing;
//   - otherwise the result is 0 or 1, nothing is shown, and only the six
//     corrections of the records and the coordinates, sigmas and flags of
//     the points are written; a gross-error flag of 1 stays 1;
//   - scratch memory is released (LeakSanitizer).
// needs: adjustment/block_adjustment.h
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "fuzz_input.h"
#include "rfm/vorrask.h"
#include "vorrask/correction.hpp"

namespace {

int g_messages = 0;
void count_message(const char*) { ++g_messages; }

constexpr double kUnwritten = 7.77e77;
constexpr int kImages = 3;
constexpr int kPoints = 12;

void require(bool condition) {
    if (!condition) std::abort();
}

void mask_writable(std::vector<_rpc_2>& rpc, std::vector<POINT_STRUCT>& points) {
    for (_rpc_2& r : rpc) vorrask::ImageCorrection::clear(r);
    for (POINT_STRUCT& p : points) {
        p.lat = p.lon = p.h = p.sigma_lat = p.sigma_lon = p.sigma_h = 0;
        p.gross_error = 0;
    }
}

const fixtures::Block& base_block() {
    static const fixtures::Block block = [] {
        fixtures::BlockOptions o;
        o.images = kImages;
        o.points = kPoints;
        o.control_every = 3;
        o.noise_px = 0.3;
        return fixtures::make_block(o);
    }();
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Set_Message_Box_Handler(count_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const bool affine = in.byte() & 1;
    int image_count = in.count(kImages);
    int point_count = in.count(kPoints);
    // The arrays must be as long as the counts say; counts the operation
    // accepts but the arrays cannot hold are brought back to the arrays.
    if (image_count > kImages && image_count <= 64) image_count = kImages;
    if (point_count > kPoints) point_count = kPoints;

    std::vector<_rpc_2> rpc = base_block().rpc;
    std::vector<POINT_STRUCT> points = base_block().points;
    for (_rpc_2& r : rpc) in.spoil(&r);
    const int point_changes = in.byte() % 16;
    for (int i = 0; i < point_changes; ++i) {
        POINT_STRUCT& p = points[in.byte() % kPoints];
        switch (in.byte() % 6) {
            case 0: p.kind = static_cast<std::int16_t>(in.in_range(-2, 3, 1)); break;
            case 1: p.gross_error = in.byte() & 1; break;
            case 2: p.lat = in.value(p.lat); p.lon = in.value(p.lon); p.h = in.value(p.h); break;
            case 3: p.sigma_lat = in.value(p.sigma_lat); p.sigma_h = in.value(p.sigma_h); break;
            case 4: {
                const int j = in.byte() % kImages;
                p.sample[j] = in.value(p.sample[j]);
                p.line[j] = in.value(p.line[j]);
                break;
            }
            default: fixtures::remove_measurement(p, in.byte() % kImages); break;
        }
    }

    std::vector<_rpc_2> rpc_before = rpc;
    std::vector<POINT_STRUCT> points_before = points;
    double sigma0 = kUnwritten;
    g_messages = 0;
    CLASS_RFM rfm;
    const int result = affine ? rfm.BlockAdjustmentRMF_Affine(image_count, rpc.data(), point_count,
                                                              points.data(), &sigma0)
                              : rfm.BlockAdjustmentRMF_Shift(image_count, rpc.data(), point_count,
                                                             points.data(), &sigma0);
    require(g_messages == 0);
    const bool refused_counts = image_count < 1 || image_count > 64 || point_count < 1;
    if (refused_counts) require(result == 0);
    require(result == 0 || result == 1);
    if (result == 0) {
        require(sigma0 == kUnwritten);
        require(std::memcmp(rpc.data(), rpc_before.data(), rpc.size() * sizeof(_rpc_2)) == 0);
        require(std::memcmp(points.data(), points_before.data(), points.size() * sizeof(POINT_STRUCT)) == 0);
        return 0;
    }
    for (std::size_t k = 0; k < points.size(); ++k)
        if (points_before[k].gross_error == 1) require(points[k].gross_error == 1);
    mask_writable(rpc, points);
    mask_writable(rpc_before, points_before);
    require(std::memcmp(rpc.data(), rpc_before.data(), rpc.size() * sizeof(_rpc_2)) == 0);
    require(std::memcmp(points.data(), points_before.data(), points.size() * sizeof(POINT_STRUCT)) == 0);
    return 0;
}

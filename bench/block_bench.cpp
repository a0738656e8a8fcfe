// The block component on a synthetic block of 20000 points in 6 images (2 to
// 4 rays each): reading its block file, and the batch intersection on 1 and
// 8 threads beside the per-point loop of SpaceIntersectionRMF it replaces.
#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/block.hpp"
#include "vorrask/point_record.hpp"
#include "vorrask/threads.hpp"

namespace {

// Converts the synthetic fixture into the library's block type, once, on the first call. The
// benchmarks below share the result and fetch it before their loops, so building it is not timed.
const vorrask::Block& sample_block() {
    static const vorrask::Block block = [] {
        fixtures::BlockOptions o;
        o.images = 6, o.points = 20000, o.max_images_per_point = 4, o.noise_px = 0.3;
        const fixtures::Block f = fixtures::make_block(o);
        vorrask::Block b;
        for (size_t j = 0; j < f.rpc.size(); ++j) {
            vorrask::BlockImage im;
            // The index equals the image's position in b.images. Measurements carry the same j,
            // and the per-point loop below uses it directly as a subscript.
            im.index = static_cast<std::int32_t>(j);
            im.file = "image" + std::to_string(j) + ".rpc";
            im.model.rpc = f.rpc[j];
            b.images.push_back(im);
        }
        for (size_t k = 0; k < f.points.size(); ++k) {
            vorrask::BlockPoint p;
            p.id = "P" + std::to_string(k);
            // A fresh list for each point, filled in ascending image order with the images that
            // measured it.
            std::vector<vorrask::BlockMeasurement> m;
            for (int j = 0; j < o.images; ++j)
                if (vorrask::is_measured(f.points[k], j))
                    m.push_back({f.points[k].sample[j], f.points[k].line[j], j});
            b.add_point(p, m);
        }
        return b;
    }();
    return block;
}

// Writes the block to a string once and then parses that string again and again, so no disk access
// enters the time.
void BM_BlockFileRead(benchmark::State& state) {
    std::ostringstream out;
    vorrask::write_block(out, sample_block());
    const std::string text = out.str();
    for (auto _ : state) {
        // Reading uses the stream up, so each iteration needs a new one; setting it up is part of
        // the measured time.
        std::istringstream in(text);
        benchmark::DoNotOptimize(vorrask::read_block(in, "bench.csv"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["measurements"] = static_cast<double>(sample_block().measurements.size());
}
BENCHMARK(BM_BlockFileRead)->Unit(benchmark::kMillisecond);

void BM_IntersectPoints(benchmark::State& state) {
    const vorrask::Block& b = sample_block();
    // The thread count is the benchmark's argument. It stays set after the loop unless it is
    // reset, as is done below.
    vorrask::set_thread_count(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vorrask::intersect_points(b));
    vorrask::set_thread_count(0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.points.size()));
}
BENCHMARK(BM_IntersectPoints)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the loop each front end ran before, one point after another.
void BM_IntersectLegacyLoop(benchmark::State& state) {
    const vorrask::Block& b = sample_block();
    CLASS_RFM rfm;
    std::vector<_rpc_2> rpc;
    std::vector<double> s, l;
    for (auto _ : state) {
        double sum = 0;
        for (size_t k = 0; k < b.points.size(); ++k) {
            // Clearing keeps the capacity, so the vectors soon stop allocating as the loop moves
            // from point to point.
            rpc.clear(), s.clear(), l.clear();
            for (const vorrask::BlockMeasurement& m : b.measurements_of(k)) {
                // The call takes its models as one contiguous array, so each ray's model is
                // copied. That gathering belongs to the cost of the loop and is timed with it.
                rpc.push_back(b.images[static_cast<size_t>(m.image)].model.rpc);
                s.push_back(m.sample);
                l.push_back(m.line);
            }
            // Set anew for each point: an output the call did not write would stay NaN and show in
            // the sum, rather than repeat the last point's value.
            double lon = NAN, lat = NAN, h = NAN, sigma_h = NAN;
            rfm.SpaceIntersectionRMF(static_cast<int>(rpc.size()), rpc.data(), s.data(), l.data(),
                                     &lon, &lat, &h, &sigma_h);
            // Uses each height, so that the intersections cannot be optimised away.
            sum += h;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts points, as the batch benchmark does, so the two items-per-second figures compare
    // directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.points.size()));
}
BENCHMARK(BM_IntersectLegacyLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

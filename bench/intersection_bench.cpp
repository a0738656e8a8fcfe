// Calls per second of the single-ray and the space intersection on realistic
// records, cycling over points spread across the footprint and the height
// range (measured image coordinates, half a pixel of misfit for the space
// intersection).
#include <benchmark/benchmark.h>

#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/stereo.h"
#include "rfm/vorrask.h"

namespace {

struct ImagePoint {
    double sample;
    double line;
    double h;
};

void BM_SingleRayIntersection(benchmark::State& state) {
    const _rpc_2 rpc = fixtures::with_correction(fixtures::forward_view(), 0);
    CLASS_RFM rfm;
    std::vector<ImagePoint> points;
    for (const fixtures::GroundPoint& p : fixtures::ground_grid(8)) {
        ImagePoint q;
        rfm.BackProjectionRMF(rpc, &q.sample, &q.line, p.lon, p.lat, p.h);
        q.h = p.h;
        points.push_back(q);
    }
    size_t k = 0;
    for (auto _ : state) {
        const ImagePoint& q = points[k];
        double lon, lat;
        rfm.SingleRayIntersectionRMF(rpc, q.sample, q.line, &lon, &lat, q.h);
        benchmark::DoNotOptimize(lon);
        benchmark::DoNotOptimize(lat);
        if (++k == points.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SingleRayIntersection);

void BM_SpaceIntersection(benchmark::State& state) {
    const int images = static_cast<int>(state.range(0));
    std::vector<_rpc_2> rpc = fixtures::corrected_multi_view(images);
    CLASS_RFM rfm;
    // Measured coordinates, point after point; the call overwrites its
    // arrays, so each call gets a fresh copy.
    std::vector<double> samples, lines;
    for (const fixtures::GroundPoint& p : fixtures::ground_grid(8)) {
        for (int i = 0; i < images; ++i) {
            double s, l;
            rfm.BackProjectionRMF(rpc[i], &s, &l, p.lon, p.lat, p.h);
            const double misfit = (i % 2 ? 0.5 : -0.5);
            samples.push_back(s + misfit);
            lines.push_back(l - misfit);
        }
    }
    const size_t point_count = samples.size() / images;
    std::vector<double> sample(images), line(images);
    size_t k = 0;
    for (auto _ : state) {
        for (int i = 0; i < images; ++i) {
            sample[i] = samples[k * images + i];
            line[i] = lines[k * images + i];
        }
        double lon, lat, h, sigma_h;
        const int result = rfm.SpaceIntersectionRMF(images, rpc.data(), sample.data(), line.data(),
                                                    &lon, &lat, &h, &sigma_h);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(sigma_h);
        if (++k == point_count) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpaceIntersection)->Arg(2)->Arg(5);

}  // namespace

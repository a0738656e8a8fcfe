// Ground-to-image projection throughput on a realistic record.
#include <benchmark/benchmark.h>

#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"

// Times BackProjectionRMF one point per call over 4096 ground points, all built before the timed
// loop so that only the projection is measured. Outputs go to preallocated arrays that the
// compiler must treat as read, and the item count makes the reported rate points per second.
static void BM_BackProjection(benchmark::State& state) {
    _rpc_2 rpc = fixtures::forward_view();
    rpc.CS0 = 1.5;
    rpc.CLL = 1e-4;
    // A 64 x 64 grid over the footprint and the height range.
    std::vector<double> lon, lat, h;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            lat.push_back(rpc.LAT_OFF + rpc.LAT_SCALE * (i / 32.0 - 1));
            lon.push_back(rpc.LONG_OFF + rpc.LONG_SCALE * (j / 32.0 - 1));
            // % and / run left to right, so the height factor cycles through 17 values from -1 to
            // 16/8.5 - 1 = 0.88.
            h.push_back(rpc.HEIGHT_OFF + rpc.HEIGHT_SCALE * ((i + j) % 17 / 8.5 - 1));
        }
    CLASS_RFM rfm;
    const size_t n = lon.size();
    std::vector<double> sample(n), line(n);
    for (auto _ : state) {
        for (size_t k = 0; k < n; ++k)
            rfm.BackProjectionRMF(rpc, &sample[k], &line[k], lon[k], lat[k], h[k]);
        benchmark::DoNotOptimize(sample.data());
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_BackProjection);

// Folding a block adjustment's correction into the coefficients of real
// vendor models: time per model, and the fold's error (counters max_px,
// rms_px over the check grid of the validity volume). No other tool folds a
// correction, so there is no peer to run beside it; the legacy projection of
// the check grid is timed beside it for scale (ratio fold / check grid).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "vorrask/fold.hpp"
#include "vorrask/rpc_model.hpp"

namespace {

// Shifts of tens of pixels, linear terms around 1e-4.
void set_correction(_rpc_2* r) {
    r->CS0 = -56.2, r->CSS = 3.1e-4, r->CSL = 2.2e-4;
    r->CL0 = 37.9, r->CLS = -2.6e-4, r->CLL = 1.4e-4;
}

bool load(const char* file, vorrask::RpcModel* m) {
    const std::string path = fixtures::rpc_sample(file);
    if (path.empty()) return false;
    try {
        *m = vorrask::read_rpc(path);
    } catch (const vorrask::Error&) {
        return false;
    }
    set_correction(&m->rpc);
    return true;
}

// Time of projecting the fold's check grid once with the legacy call.
double check_grid_seconds(const _rpc_2& r, int points) {
    CLASS_RFM rfm;
    const int side = static_cast<int>(std::cbrt(points)) + 1;
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k) {
                double s, l;
                rfm.BackProjectionRMF(r, &s, &l, r.LONG_OFF + r.LONG_SCALE * (2.0 * i / side - 1),
                                      r.LAT_OFF + r.LAT_SCALE * (2.0 * j / side - 1),
                                      r.HEIGHT_OFF + r.HEIGHT_SCALE * (2.0 * k / side - 1));
                sum += s + l;
            }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FoldCorrection(benchmark::State& state, const char* file) {
    vorrask::RpcModel m;
    if (!load(file, &m)) {
        state.SkipWithError("vendor RPC sample absent");
        return;
    }
    vorrask::FoldReport report;
    for (auto _ : state) {
        vorrask::RpcModel f = vorrask::fold_correction(m, &report);
        benchmark::DoNotOptimize(f.rpc.SAMP_NUM_COEFF);
    }
    state.counters["max_px"] = report.max_error_px;
    state.counters["rms_px"] = report.rms_error_px;
    state.counters["exact"] = report.exact;
    state.counters["check_grid_us"] = 1e6 * check_grid_seconds(m.rpc, report.grid_points);
}

}  // namespace

BENCHMARK_CAPTURE(BM_FoldCorrection, ikonos_tasmania, "ikonos_tasmania_rpc.txt")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FoldCorrection, geoeye_paris, "geoeye_paris_rpc.txt")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FoldCorrection, ikonos_montevideo, "ikonos_montevideo_rpc.txt")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FoldCorrection, orbview, "orbview_rpc.txt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FoldCorrection, worldview3_rome, "worldview3_rome.RPB")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FoldCorrection, pleiades_neo, "pleiades_neo_rpc.xml")
    ->Unit(benchmark::kMicrosecond);

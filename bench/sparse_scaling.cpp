// The sparse block adjustment's library call alone on a grid block: wall
// time, the call's own peak resident memory, and the time of each phase
// the engine reports. Optionally writes the corrections, their sigmas and
// the points as raw doubles, so that two builds can be compared bit for bit.
//   sparse_scaling IMAGES PER_IMAGE [--threads N] [--budget BYTES] [--dump FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fixtures/sparse_blocks.h"
#include "vorrask/sparse_adjustment.hpp"

namespace {

// The peak resident size since the last reset, MB (Linux: VmHWM, reset by
// writing 5 to clear_refs).
double peak_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

double resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

void reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGES PER_IMAGE [--threads N] [--budget BYTES] [--dump FILE]\n", argv[0]);
        return 2;
    }
    fixtures::GridOptions g;
    g.images = std::atoi(argv[1]);
    g.measurements_per_image = std::atoi(argv[2]);
    g.control_every = 40;
    g.noise_px = 0.3;
    vorrask::SparseAdjustOptions o;
    o.threads = 8;
    const char* dump = nullptr;
    for (int a = 3; a + 1 < argc; a += 2) {
        if (!std::strcmp(argv[a], "--threads")) o.threads = std::atoi(argv[a + 1]);
        if (!std::strcmp(argv[a], "--budget")) o.factor_memory_budget_bytes = std::atof(argv[a + 1]);
        if (!std::strcmp(argv[a], "--dump")) dump = argv[a + 1];
    }
    const fixtures::SparseBlockData block = fixtures::grid_block(g);
    const double before = resident_mb();
    reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    const vorrask::SparseAdjustResult r = vorrask::adjust_sparse(block.view(), o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double peak = peak_mb();
    std::printf("images %d per_image %d measurements %zu threads %d\n", g.images, g.measurements_per_image,
                block.measurements.size(), o.threads);
    std::printf("seconds %.3f peak_MB %.1f (resident before %.1f, the call's own %.1f)\n", seconds, peak, before,
                peak - before);
    std::printf("iterations %d converged %d sigma0 %.6f solver %s cg_iterations %lld factor_MB %.1f\n", r.iterations,
                r.converged ? 1 : 0, r.sigma0,
                r.reduced_solver == vorrask::ReducedSolver::Cholesky ? "cholesky" : "conjugate_gradients",
                static_cast<long long>(r.cg_iterations), r.predicted_factor_bytes / 1048576.0);
    const vorrask::SparsePhaseSeconds& p = r.phase_seconds;
    std::printf("phases: check %.3f pattern %.3f analyse %.3f rows %.3f points %.3f reduce %.3f factor %.3f "
                "solve %.3f update %.3f inverse %.3f posterior %.3f\n",
                p.check, p.pattern, p.analyse, p.rows, p.points, p.reduce, p.factor, p.solve, p.update,
                p.inverse, p.posterior);
    if (dump) {
        FILE* f = std::fopen(dump, "wb");
        if (!f) return 1;
        for (const auto& c : r.correction) std::fwrite(c.data(), sizeof(double), 6, f);
        for (const auto& c : r.correction_sigma) std::fwrite(c.data(), sizeof(double), 6, f);
        for (const auto& c : r.point) std::fwrite(c.data(), sizeof(double), 3, f);
        for (const auto& c : r.point_sigma) std::fwrite(c.data(), sizeof(double), 3, f);
        std::fclose(f);
    }
    return 0;
}

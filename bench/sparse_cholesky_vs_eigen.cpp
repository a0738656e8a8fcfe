// The reduced system's factorisation: the library's SparseCholesky (CHOLMOD's
// ordering and supernodes, analysed once; the numeric factorisation its own
// on 1 and 8 threads where the factor is supernodal, else CHOLMOD's) beside
// Eigen's SimplicialLLT and SimplicialLDLT (AMD ordering) on the reduced pattern of grid blocks:
// images on a square grid, m = 6 parameters each, every image coupled with
// those within `reach` grid steps (reach 1 or 2 spans what 3 to 8 views per
// point give). Counters: seconds per numeric factorisation of each, the
// ratios, and the factor's non-zeros. Built where Eigen is found.
#if defined(VORRASK_BENCH_EIGEN)

#include <benchmark/benchmark.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "adjustment/sparse_cholesky.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Lower {
    int n = 0;
    std::vector<int> columns, rows;
    std::vector<double> values;
};

// A diagonally dominant matrix on the pattern, lower triangle by columns.
Lower grid_pattern(int images, int reach) {
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(images))));
    const int m = 6;
    Lower a;
    a.n = side * side * m;
    a.columns.push_back(0);
    for (int f = 0; f < side * side; ++f)
        for (int r = 0; r < m; ++r) {
            for (int g = f; g < side * side; ++g) {
                if (std::abs(f % side - g % side) > reach || std::abs(f / side - g / side) > reach) continue;
                for (int c = g == f ? r : 0; c < m; ++c) {
                    a.rows.push_back(g * m + c);
                    a.values.push_back(g == f && c == r ? 200.0 : 0.01 * std::sin(1.0 + a.rows.size()));
                }
            }
            a.columns.push_back(static_cast<int>(a.rows.size()));
        }
    return a;
}

template <class Solver>
double eigen_factor_seconds(const Eigen::SparseMatrix<double>& a) {
    Solver solver;
    solver.analyzePattern(a);
    const auto t0 = Clock::now();
    solver.factorize(a);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ReducedSystemFactorisation(benchmark::State& state) {
    const Lower a = grid_pattern(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Eigen::SparseMatrix<double> e(a.n, a.n);
    std::vector<Eigen::Triplet<double>> triplets;
    for (int c = 0; c < a.n; ++c)
        for (int i = a.columns[c]; i < a.columns[c + 1]; ++i) triplets.emplace_back(a.rows[i], c, a.values[i]);
    e.setFromTriplets(triplets.begin(), triplets.end());
    for (auto _ : state) {
        vorrask::detail::SparseCholesky chol;
        chol.analyse(a.n, a.columns.data(), a.rows.data());
        std::copy(a.values.begin(), a.values.end(), chol.values());
        chol.factorise();  // the first factorisation also sets up the BLAS
        auto t0 = Clock::now();
        chol.factorise();
        const double cholmod = std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        chol.factorise(8);
        const double eight = std::chrono::duration<double>(Clock::now() - t0).count();
        const double llt = eigen_factor_seconds<Eigen::SimplicialLLT<Eigen::SparseMatrix<double>, Eigen::Lower>>(e);
        const double ldlt = eigen_factor_seconds<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower>>(e);
        state.counters["vorrask_s"] = cholmod;
        state.counters["vorrask_8_threads_s"] = eight;
        state.counters["eigen_llt_s"] = llt;
        state.counters["eigen_ldlt_s"] = ldlt;
        state.counters["llt_over_vorrask"] = llt / cholmod;
        state.counters["factor_nonzeros"] = chol.factor_nonzeros();
    }
}
BENCHMARK(BM_ReducedSystemFactorisation)
    ->ArgNames({"images", "reach"})
    ->Args({1024, 1})
    ->Args({1024, 2})
    ->Args({4096, 1})
    ->Args({4096, 2})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

#endif

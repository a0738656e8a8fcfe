#include "adjustment/supernodal_factor.h"

#include <algorithm>

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace vorrask::detail {

bool SupernodalFactor::prepare(const SupernodalLayout& layout, const int* perm, const int* columns,
                               const int* rows) {
    layout_ = layout;
    const int n = layout.n, nsuper = layout.nsuper;
    super_of_.assign(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < nsuper; ++s)
        for (int c = layout.super[s]; c < layout.super[s + 1]; ++c) super_of_[c] = s;

    // Where each entry of A lands: column min(P i, P j), row max of them.
    std::vector<int> inverse(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) inverse[perm[i]] = i;
    destination_.resize(static_cast<std::size_t>(columns[n]));
    for (int c = 0; c < n; ++c)
        for (int e = columns[c]; e < columns[c + 1]; ++e) {
            const int p1 = inverse[rows[e]], p2 = inverse[c];
            const int lo = std::min(p1, p2), hi = std::max(p1, p2);
            const int s = super_of_[lo];
            const int* first = layout.rows + layout.pi[s];
            const int* last = layout.rows + layout.pi[s + 1];
            const int* at = std::lower_bound(first, last, hi);
            if (at == last || *at != hi) return false;
            const std::size_t nsrow = static_cast<std::size_t>(last - first);
            destination_[e] = static_cast<std::size_t>(layout.px[s]) +
                              static_cast<std::size_t>(lo - layout.super[s]) * nsrow +
                              static_cast<std::size_t>(at - first);
        }

    // The supernodes each one updates: those of its rows below its columns.
    std::vector<std::vector<int>> updaters(static_cast<std::size_t>(nsuper));
    for (int d = 0; d < nsuper; ++d) {
        const int cols = layout.super[d + 1] - layout.super[d];
        int last_target = -1;
        for (int i = layout.pi[d] + cols; i < layout.pi[d + 1]; ++i) {
            const int t = super_of_[layout.rows[i]];
            if (t != last_target) updaters[t].push_back(d);
            last_target = t;
        }
    }
    updater_first_.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    for (int s = 0; s < nsuper; ++s) updater_first_[s + 1] = updater_first_[s] + updaters[s].size();
    updater_.resize(updater_first_[nsuper]);
    for (int s = 0; s < nsuper; ++s) std::copy(updaters[s].begin(), updaters[s].end(), updater_.begin() + updater_first_[s]);

    // Heights: a leaf 0, a parent one more than its highest child.
    std::vector<int> height(static_cast<std::size_t>(nsuper), 0);
    int highest = 0;
    for (int s = 0; s < nsuper; ++s) {
        const int cols = layout.super[s + 1] - layout.super[s];
        if (layout.pi[s] + cols < layout.pi[s + 1]) {
            const int parent = super_of_[layout.rows[layout.pi[s] + cols]];
            height[parent] = std::max(height[parent], height[s] + 1);
        }
        highest = std::max(highest, height[s]);
    }
    level_first_.assign(static_cast<std::size_t>(highest) + 2, 0);
    for (int s = 0; s < nsuper; ++s) ++level_first_[height[s] + 1];
    for (int h = 0; h <= highest; ++h) level_first_[h + 1] += level_first_[h];
    order_.resize(static_cast<std::size_t>(nsuper));
    std::vector<int> next(level_first_.begin(), level_first_.end() - 1);
    for (int s = 0; s < nsuper; ++s) order_[next[height[s]]++] = s;
    return true;
}

// L_S = A_S - sum over descendants d of L_{R_d >= S, d} L_{R_d in S, d}^T,
// then L_SS = chol(L_SS) and L_RS = L_RS L_SS^-T.
bool SupernodalFactor::factor_supernode(int s, double* x, std::vector<int>& position,
                                        std::vector<double>& update) const {
    const SupernodalLayout& ly = layout_;
    const int k1 = ly.super[s], k2 = ly.super[s + 1], cols = k2 - k1;
    const int nsrow = ly.pi[s + 1] - ly.pi[s];
    const int* srows = ly.rows + ly.pi[s];
    double* xs = x + ly.px[s];
    for (int i = 0; i < nsrow; ++i) position[srows[i]] = i;
    const double one = 1.0, zero = 0.0;
    for (std::size_t u = updater_first_[s]; u < updater_first_[s + 1]; ++u) {
        const int d = updater_[u];
        const int dcols = ly.super[d + 1] - ly.super[d];
        const int dnsrow = ly.pi[d + 1] - ly.pi[d];
        const int* drows = ly.rows + ly.pi[d];
        // d's rows within S's columns: p1 .. p2 - 1; those from p1 on: the rows updated.
        const int* p1_at = std::lower_bound(drows + dcols, drows + dnsrow, k1);
        const int* p2_at = std::lower_bound(p1_at, drows + dnsrow, k2);
        const int p1 = static_cast<int>(p1_at - drows), p2 = static_cast<int>(p2_at - drows);
        const int mrows = dnsrow - p1, ncols = p2 - p1;
        update.resize(static_cast<std::size_t>(mrows) * ncols);
        const double* ld = x + ly.px[d];
        dgemm_("N", "T", &mrows, &ncols, &dcols, &one, ld + p1, &dnsrow, ld + p1, &dnsrow, &zero, update.data(), &mrows);
        for (int jj = 0; jj < ncols; ++jj) {
            double* column = xs + static_cast<std::size_t>(drows[p1 + jj] - k1) * nsrow;
            const double* from = update.data() + static_cast<std::size_t>(jj) * mrows;
            for (int ii = jj; ii < mrows; ++ii) column[position[drows[p1 + ii]]] -= from[ii];
        }
    }
    for (int i = 0; i < nsrow; ++i) position[srows[i]] = -1;
    int info = 0;
    dpotrf_("L", &cols, xs, &nsrow, &info);
    if (info != 0) return false;
    const int nr = nsrow - cols;
    if (nr > 0) dtrsm_("R", "L", "T", "N", &nr, &cols, &one, xs, &nsrow, xs + cols, &nsrow);
    return true;
}

bool SupernodalFactor::factor(const double* a, double* x, int threads) const {
    const std::size_t entries = destination_.size();
    bool ok = true;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
#pragma omp for schedule(static)
        for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(layout_.xsize); ++i) x[i] = 0.0;
#pragma omp for schedule(static)
        for (std::ptrdiff_t e = 0; e < static_cast<std::ptrdiff_t>(entries); ++e) x[destination_[e]] = a[e];
        std::vector<int> position(static_cast<std::size_t>(layout_.n), -1);
        std::vector<double> update;
        const int levels = static_cast<int>(level_first_.size()) - 1;
        for (int h = 0; h < levels; ++h) {
#pragma omp for schedule(dynamic, 1)
            for (int i = level_first_[h]; i < level_first_[h + 1]; ++i)
                if (!factor_supernode(order_[i], x, position, update)) {
#pragma omp atomic write
                    ok = false;
                }
        }
    }
    return ok;
}

}  // namespace vorrask::detail

#include "adjustment/sparse_cholesky.h"

#include <cholmod.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorrask::detail {

struct SparseCholesky::State {
    cholmod_common common;
    cholmod_sparse* a = nullptr;
    cholmod_factor* l = nullptr;
    int order = 0;
};

SparseCholesky::SparseCholesky() : s_(new State) {
    cholmod_start(&s_->common);
    // Nothing printed: failures come back as results.
    s_->common.print = 0;
    s_->common.error_handler = nullptr;
}

SparseCholesky::~SparseCholesky() {
    if (s_->l) cholmod_free_factor(&s_->l, &s_->common);
    if (s_->a) cholmod_free_sparse(&s_->a, &s_->common);
    cholmod_finish(&s_->common);
    delete s_;
}

bool SparseCholesky::analyse(int order, const int* columns, const int* rows) {
    const std::size_t nnz = static_cast<std::size_t>(columns[order]);
    s_->order = order;
    s_->a = cholmod_allocate_sparse(order, order, nnz, 1, 1, -1, CHOLMOD_REAL, &s_->common);
    if (!s_->a) return false;
    std::memcpy(s_->a->p, columns, sizeof(int) * (static_cast<std::size_t>(order) + 1));
    std::memcpy(s_->a->i, rows, sizeof(int) * nnz);
    std::fill(static_cast<double*>(s_->a->x), static_cast<double*>(s_->a->x) + nnz, 0.0);
    s_->l = cholmod_analyze(s_->a, &s_->common);
    return s_->l != nullptr;
}

double* SparseCholesky::values() { return static_cast<double*>(s_->a->x); }

bool SparseCholesky::factorise() {
    if (!cholmod_factorize(s_->a, s_->l, &s_->common)) return false;
    return s_->common.status == CHOLMOD_OK && s_->l->minor == s_->l->n;
}

bool SparseCholesky::solve(const double* b, double* x) {
    const std::size_t n = static_cast<std::size_t>(s_->order);
    cholmod_dense* rhs = cholmod_allocate_dense(n, 1, n, CHOLMOD_REAL, &s_->common);
    if (!rhs) return false;
    std::copy(b, b + n, static_cast<double*>(rhs->x));
    cholmod_dense* sol = cholmod_solve(CHOLMOD_A, s_->l, rhs, &s_->common);
    cholmod_free_dense(&rhs, &s_->common);
    if (!sol) return false;
    const double* v = static_cast<const double*>(sol->x);
    std::copy(v, v + n, x);
    cholmod_free_dense(&sol, &s_->common);
    return true;
}

double SparseCholesky::factor_nonzeros() const { return s_->common.lnz; }

// With A(P, P) = L L^T and Z = A(P, P)^-1, Z L = L^-T is upper triangular
// with diagonal 1 / L(j, j), which gives, column by column from the last:
//   Z(i, j) = -(1 / L(j, j)) sum_{k > j} Z(i, k) L(k, j)          (i > j)
//   Z(j, j) = (1 / L(j, j)) (1 / L(j, j) - sum_{k > j} L(k, j) Z(k, j))
// over the rows k of column j. Those rows form a clique of the factor's
// graph, so every Z(i, k) needed lies on the factor's pattern, in the column
// of the smaller index: the entries of Z are kept there, and column r_a is
// walked once per column j that holds r_a to find its entries at the rows
// of column j below r_a.
bool SparseCholesky::inverse_on_pattern(double* out) {
    cholmod_common* c = &s_->common;
    if (!cholmod_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, s_->l, c)) return false;
    const cholmod_factor* l = s_->l;
    const int n = s_->order;
    const int* lp = static_cast<const int*>(l->p);
    const int* li = static_cast<const int*>(l->i);
    const int* lnz = static_cast<const int*>(l->nz);
    const double* lx = static_cast<const double*>(l->x);
    const int* perm = static_cast<const int*>(l->Perm);
    std::vector<double> z(static_cast<std::size_t>(lp[n]), 0.0);
    std::vector<double> acc;
    for (int j = n - 1; j >= 0; --j) {
        const int e0 = lp[j];
        const int count = lnz[j];
        const double d = lx[e0];
        acc.assign(static_cast<std::size_t>(count), 0.0);
        for (int a = 1; a < count; ++a) {
            const int ra = li[e0 + a];
            int b = a;
            const int q_end = lp[ra] + lnz[ra];
            for (int q = lp[ra]; q < q_end && b < count; ++q) {
                if (li[q] != li[e0 + b]) continue;
                const double zq = z[q];
                acc[a] += lx[e0 + b] * zq;
                if (b != a) acc[b] += lx[e0 + a] * zq;
                ++b;
            }
            if (b != count) return false;  // not a clique: cannot happen for a Cholesky factor
        }
        double sum = 0.0;
        for (int a = 1; a < count; ++a) {
            z[e0 + a] = -acc[a] / d;
            sum += lx[e0 + a] * z[e0 + a];
        }
        z[e0] = (1.0 / d - sum) / d;
    }

    std::vector<int> inverse_perm(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) inverse_perm[perm[i]] = i;
    const int* ap = static_cast<const int*>(s_->a->p);
    const int* ai = static_cast<const int*>(s_->a->i);
    for (int col = 0; col < n; ++col)
        for (int e = ap[col]; e < ap[col + 1]; ++e) {
            const int p1 = inverse_perm[ai[e]], p2 = inverse_perm[col];
            const int lo = std::min(p1, p2), hi = std::max(p1, p2);
            const int* first = li + lp[lo];
            const int* last = first + lnz[lo];
            const int* at = std::lower_bound(first, last, hi);
            if (at == last || *at != hi) return false;
            out[e] = z[static_cast<std::size_t>(at - li)];
        }
    return true;
}

}  // namespace vorrask::detail
